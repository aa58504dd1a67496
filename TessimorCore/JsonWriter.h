#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessimor {

// Compact JSON text written straight from the records, with no tree in
// between: for the state files, which hold many records and are rewritten
// whole. RapidJSON escapes the texts that need it and writes the numbers; the
// writer itself only places the punctuation and copies the texts that JSON
// takes as they are. A text that is not UTF-8 or a number that is not finite
// has no JSON form: the writer then refuses the whole output.
class JsonWriter {
public:
    // `expectedSize` is reserved up front: a text rewritten often, and large,
    // then grows in place instead of being copied along the way.
    explicit JsonWriter(size_t expectedSize = 0);
    ~JsonWriter();

    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void startObject();
    void endObject();
    void startArray();
    void endArray();
    void key(std::string_view key);
    void text(std::string_view value);
    void boolean(bool value);
    void integer(int64_t value);
    void number(double value);

    // The complete text, valid while the writer lives; nothing when the output
    // was refused.
    std::optional<std::string_view> finished() const;

private:
    // Room for `count` more bytes at the end of the output.
    char* room(size_t count);
    // The comma between two members or elements.
    void separate();
    void put(char punctuation);
    void append(std::string_view bytes);
    void quoted(std::string_view text);

    // The output grows by doubling and is copied only then; unlike a string,
    // it is never filled with zeros before being written.
    std::unique_ptr<char[]> output_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t depth_ = 0;
    bool written_ = false; // something came before in the open container
    bool refused_ = false;
};

} // namespace tessimor
