/*
 * Keeps keychain items in an in-memory map keyed by service and account. Each operation first
 * appends a Call to calls. It then returns the forced status if one is set for it, and otherwise
 * changes items as the real store would. Tests inspect items, calls and operations afterwards.
 */
#pragma once

#include "Platform/Keychain.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessimor {

// A keychain in memory that behaves like the real one (update never creates,
// add never replaces) unless a test forces the status of an operation, and
// that records every call in order.
class FakeKeychain final : public Keychain {
public:
    enum class Operation { copy, update, add, remove };

    // One recorded call; the defaulted equality lets a test compare whole call lists with expected
    // ones.
    struct Call {
        Operation operation;
        std::string service;
        std::string account;
        std::string data; // what update and add were given

        bool operator==(const Call&) const = default;
    };

    using ItemKey = std::pair<std::string, std::string>; // service, account

    // Keyed by (service, account); a test may seed it directly, which records no call.
    std::map<ItemKey, std::string> items;
    // An operation listed here answers its status and changes nothing.
    std::map<Operation, Status> forcedStatus;
    std::vector<Call> calls;

    CopyAnswer copy(const std::string& service, const std::string& account) override
    {
        // Recorded before the forced check, so forced failures still appear in calls.
        calls.push_back({Operation::copy, service, account, {}});
        if (const auto forced = forcedStatus.find(Operation::copy); forced != forcedStatus.end())
            return {forced->second, {}};
        const auto item = items.find({service, account});
        if (item == items.end())
            return {itemNotFound, {}};
        return {success, item->second};
    }

    Status update(const std::string& service, const std::string& account, std::string_view data) override
    {
        calls.push_back({Operation::update, service, account, std::string(data)});
        if (const auto forced = forcedStatus.find(Operation::update); forced != forcedStatus.end())
            return forced->second;
        const auto item = items.find({service, account});
        if (item == items.end())
            return itemNotFound;
        // Only replaces an existing item; a missing one gives itemNotFound above.
        item->second = data;
        return success;
    }

    Status add(const std::string& service, const std::string& account, std::string_view data) override
    {
        calls.push_back({Operation::add, service, account, std::string(data)});
        if (const auto forced = forcedStatus.find(Operation::add); forced != forcedStatus.end())
            return forced->second;
        // try_emplace leaves an existing item untouched, so a second add of the same key answers
        // duplicateItem and keeps the old data.
        return items.try_emplace({service, account}, data).second ? success : duplicateItem;
    }

    Status remove(const std::string& service, const std::string& account) override
    {
        calls.push_back({Operation::remove, service, account, {}});
        if (const auto forced = forcedStatus.find(Operation::remove); forced != forcedStatus.end())
            return forced->second;
        // For a map, erase returns 0 or 1, the number of items removed.
        return items.erase({service, account}) == 1 ? success : itemNotFound;
    }

    std::vector<Operation> operations() const
    {
        // Just the operation of each call, in call order, for tests that check only the sequence.
        std::vector<Operation> performed;
        for (const auto& call : calls)
            performed.push_back(call.operation);
        return performed;
    }
};

} // namespace tessimor
