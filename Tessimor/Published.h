#pragma once

#include <QObject>

#include <utility>

namespace tessimor {

// Stores `value` in a published field of `object` and emits the field's change
// signal, only when the value differs, so that every change notifies once and
// no repeated value notifies at all.
template <typename Object, typename Field, typename Value>
void publish(Object* object, Field& field, Value&& value, void (Object::*changed)())
{
    if (field == value)
        return;
    field = std::forward<Value>(value);
    Q_EMIT(object->*changed)();
}

} // namespace tessimor
