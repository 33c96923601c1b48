/*
 * Holds a string or a boolean and emits changed() after every set(), with no comparison against
 * the value already held, so listeners see every write.
 */
#include "ui_chrome/variables.h"

#include <utility>

namespace ui_chrome {

StringVar::StringVar(QString value, QObject* parent) : QObject(parent), value_(std::move(value)) {}

void StringVar::set(const QString& value) {
    value_ = value;
    emit changed();
}

BoolVar::BoolVar(bool value, QObject* parent) : QObject(parent), value_(value) {}

void BoolVar::set(bool value) {
    value_ = value;
    emit changed();
}

}  // namespace ui_chrome
