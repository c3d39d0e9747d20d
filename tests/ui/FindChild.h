#pragma once

#include <QLatin1String>
#include <QObject>
#include <QtGlobal>

namespace tarnbox::testing {

// A window's control by object name; a missing one ends the test run at once, with its name.
template <typename T> T* Find(QObject& window, const char* name)
{
    T* found = window.findChild<T*>(QLatin1String(name));
    if (found == nullptr)
        qFatal("no %s", name);
    return found;
}

} // namespace tarnbox::testing
