// The search for the bytes JSON escapes between quotes, sixteen and eight at
// a time, against a search one byte at a time.
#include "JsonBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessimor;

namespace {

JsonBytes::PlainBytes byteByByte(const std::string& text)
{
    size_t length = 0;
    bool ascii = true;
    for (; length < text.size() && !JsonBytes::isEscaped(text[length]); ++length)
        ascii = ascii && static_cast<unsigned char>(text[length]) < 0x80;
    return {length, ascii};
}

} // namespace

// Every length up to three blocks of sixteen, with one byte of each class at
// every position, and one byte that is not ASCII before, at or after it: the
// blocks, the words and the bytes left over must agree with each other.
TEST(JsonBytes, FindsTheFirstEscapedByteAndWhetherTheBytesBeforeItAreAscii)
{
    const std::string probes("\"\\\x00\x01\x1f\x20\x7f\x80\xc3\xff", 10);
    for (size_t size = 0; size <= 48; ++size) {
        for (size_t at = 0; at < size; ++at) {
            for (const char probe : probes) {
                for (size_t other = 0; other <= size; ++other) {
                    std::string text(size, 'a');
                    if (other < size)
                        text[other] = '\xe9';
                    text[at] = probe;
                    const auto expected = byteByByte(text);
                    const auto found = JsonBytes::plainBytes(text.data(), text.data() + text.size());
                    ASSERT_EQ(found.length, expected.length) << size << " " << at << " " << int(probe) << " " << other;
                    ASSERT_EQ(found.ascii, expected.ascii) << size << " " << at << " " << int(probe) << " " << other;
                }
            }
        }
    }
}
