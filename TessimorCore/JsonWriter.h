#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tessimor {

// Compact JSON text written straight from the records, with no tree in
// between: for the state files, which hold many records and are rewritten
// whole. RapidJSON writes the text (separators, escaping, numbers). A text
// that is not UTF-8 or a number that is not finite has no JSON form: the
// writer then refuses the whole output.
class JsonWriter {
public:
    JsonWriter();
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
    struct Output;
    std::unique_ptr<Output> output_;
    bool refused_ = false;
};

} // namespace tessimor
