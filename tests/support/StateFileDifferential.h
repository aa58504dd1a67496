#pragma once

// The streaming coders of the two state files against the reference coder
// (nlohmann/json's tree, as the application wrote and read the files before):
// what the differential tests and fuzz targets check on each input. The
// streaming decoder must accept exactly the texts the reference accepts, with
// the same record; the streaming encoder must write the same JSON value, or
// refuse exactly the records that have no readable JSON form.

#include "JsonReader.h"
#include "JsonWriter.h"
#include "ReferenceStateFilesJson.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tessimor::differential {

template <typename Saved>
struct StreamingCoder;

template <>
struct StreamingCoder<MacBridgeStateFile::Saved> {
    static std::optional<MacBridgeStateFile::Saved> decode(const std::string& bytes)
    {
        return MacBridgeStateFile::decode(bytes);
    }
    static void encode(JsonWriter& writer, const MacBridgeStateFile::Saved& saved)
    {
        MacBridgeStateFile::encode(writer, saved);
    }
};

template <>
struct StreamingCoder<OutboxFile::Saved> {
    static std::optional<OutboxFile::Saved> decode(const std::string& bytes) { return OutboxFile::decode(bytes); }
    static void encode(JsonWriter& writer, const OutboxFile::Saved& saved) { OutboxFile::encode(writer, saved); }
};

template <typename Saved>
std::optional<std::string> streamedText(const Saved& saved)
{
    JsonWriter writer;
    StreamingCoder<Saved>::encode(writer, saved);
    const auto text = writer.finished();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The reference's record in `bytes`, or nothing when it refuses them.
template <typename Saved>
std::optional<Saved> referenceRecord(const std::string& bytes)
{
    try {
        return decodeJson<Saved>(bytes);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

// The reference's text for `saved`, or nothing when it refuses the record
// (a text that is not UTF-8).
template <typename Saved>
std::optional<std::string> referenceText(const Saved& saved)
{
    try {
        return encodeJson(saved);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// How the streaming decoder and the reference disagree on `bytes`, or nothing.
template <typename Saved>
std::optional<std::string> decodingDifference(const std::string& bytes)
{
    const auto reference = referenceRecord<Saved>(bytes);
    // The decoder reads a text where it stands when the string has room for
    // the parser after it, as a file read from disk has, and copies it
    // otherwise: both ways must agree with the reference.
    std::string roomy;
    roomy.reserve(bytes.size() + jsonReadPadding);
    roomy.assign(bytes);
    for (const std::string* text : {&bytes, static_cast<const std::string*>(&roomy)}) {
        const auto streamed = StreamingCoder<Saved>::decode(*text);
        if (reference.has_value() != streamed.has_value())
            return reference ? "refuses a text the reference accepts" : "accepts a text the reference refuses";
        if (reference && !(*reference == *streamed))
            return "reads another record than the reference";
    }
    return std::nullopt;
}

// How the streaming encoder and the reference disagree on `saved`, or nothing.
template <typename Saved>
std::optional<std::string> encodingDifference(const Saved& saved)
{
    const auto reference = referenceText(saved);
    const auto streamed = streamedText(saved);
    if (!streamed) {
        // Refused: a text that is not UTF-8, which the reference refuses as
        // well, or an instant that is not finite, which the reference wrote
        // as null: a file it then could not read, or read without that instant.
        if (reference && referenceRecord<Saved>(*reference) == saved)
            return "refuses a record that the reference writes and reads back";
        return std::nullopt;
    }
    if (!reference)
        return "writes a record that the reference refuses";
    if (nlohmann::json::parse(*streamed) != nlohmann::json::parse(*reference))
        return "writes another JSON value than the reference: " + *streamed + " against " + *reference;
    if (referenceRecord<Saved>(*streamed) != saved)
        return "writes a text that the reference reads as another record";
    if (StreamingCoder<Saved>::decode(*streamed) != saved)
        return "writes a text that it reads back as another record";
    return std::nullopt;
}

} // namespace tessimor::differential
