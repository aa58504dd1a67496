#include "Outbox/OutboxFile.h"

#include "JsonReader.h"
#include "JsonWriter.h"

#include <algorithm>

namespace tessimor {
namespace {

// Reads the array of drafts; an element that is not a valid draft makes it invalid.
class DraftsReader final : public JsonContainerReader {
public:
    void reset() override
    {
        drafts_.clear();
        valid_ = true;
    }
    // Room for all the drafts at once, up to a million of them: a damaged file
    // of millions of tiny elements must not ask for gigabytes up front.
    void expectElements(size_t count) override { drafts_.reserve(std::min<size_t>(count, 1'000'000)); }
    void scalar(const JsonScalar&) override { valid_ = false; }
    JsonContainerReader* nested(bool isObject) override
    {
        if (!isObject) {
            valid_ = false;
            return nullptr;
        }
        draft_.reset();
        return &draft_;
    }
    void nestedEnded(bool valid) override
    {
        if (valid)
            drafts_.push_back(draft_.take());
        else
            valid_ = false;
    }
    bool ended() override { return valid_; }

    std::vector<MessageDraft> take() { return std::move(drafts_); }

private:
    std::vector<MessageDraft> drafts_;
    MessageDraftReader draft_;
    bool valid_ = true;
};

// Reads the outbox file's object; every key is required.
class SavedReader final : public JsonContainerReader {
public:
    void reset() override
    {
        field_ = Field::other;
        drafts_.reset();
        recipients_.reset();
        limit_.reset();
    }

    void key(std::string_view key) override
    {
        field_ = key == "drafts"  ? Field::drafts
            : key == "recipients" ? Field::recipients
            : key == "limit"      ? Field::limit
                                  : Field::other;
    }

    void scalar(const JsonScalar& value) override
    {
        if (field_ != Field::limit) {
            refuse();
        } else if (const auto limit = value.integer()) {
            limit_.accept(*limit);
        } else {
            limit_.refuse();
        }
    }

    JsonContainerReader* nested(bool isObject) override
    {
        if (field_ == Field::drafts && !isObject) {
            draftsReader_.reset();
            return &draftsReader_;
        }
        if (field_ == Field::recipients && !isObject) {
            recipientsReader_.reset();
            return &recipientsReader_;
        }
        refuse();
        return nullptr;
    }

    void nestedEnded(bool valid) override
    {
        if (!valid)
            refuse();
        else if (field_ == Field::drafts)
            drafts_.accept(draftsReader_.take());
        else
            recipients_.accept(recipientsReader_.take());
    }

    bool ended() override { return drafts_.valid() && recipients_.valid() && limit_.valid(); }

    OutboxFile::Saved take() { return {std::move(drafts_.value()), std::move(recipients_.value()), limit_.value()}; }

private:
    enum class Field { other, drafts, recipients, limit };

    // The current member has a value of the wrong kind.
    void refuse()
    {
        if (field_ == Field::drafts)
            drafts_.refuse();
        else if (field_ == Field::recipients)
            recipients_.refuse();
        else if (field_ == Field::limit)
            limit_.refuse();
    }

    Field field_ = Field::other;
    JsonMember<std::vector<MessageDraft>> drafts_;
    JsonMember<std::set<std::string>> recipients_;
    JsonMember<int64_t> limit_;
    DraftsReader draftsReader_;
    JsonTextSetReader recipientsReader_;
};

} // namespace

void OutboxFile::encode(JsonWriter& writer, const SavedView& saved)
{
    // Keys in the order the application has always written them.
    writer.startObject();
    writer.key("drafts");
    writer.startArray();
    for (const auto& draft : saved.drafts)
        writeJson(writer, draft);
    writer.endArray();
    writer.key("limit");
    writer.integer(saved.limit);
    writer.key("recipients");
    writer.startArray();
    for (const auto& recipient : saved.recipients)
        writer.text(recipient);
    writer.endArray();
    writer.endObject();
}

std::optional<OutboxFile::Saved> OutboxFile::decode(const std::string& bytes)
{
    return readJsonRecord<SavedReader>(bytes);
}

} // namespace tessimor
