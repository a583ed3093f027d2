#pragma once

#include <QStringList>

// The window's handler dispatches as the handler guard traces them (its logging category, turned
// on while this object lives): lets a test see which handlers an action ran, and that none did.
// Made within another's life, the newer one records until it ends; they must end in reverse
// order of their making.
class HandlerDispatches {
public:
    HandlerDispatches();
    ~HandlerDispatches();
    HandlerDispatches(const HandlerDispatches&) = delete;
    HandlerDispatches& operator=(const HandlerDispatches&) = delete;

    // Every dispatch since this object was made, by handler name, in order.
    QStringList names() const;
    unsigned long long count() const { return static_cast<unsigned long long>(names().size()); }

private:
    struct Private;
    Private* d;
};
