// The tarnbox executable: the main window over the engine.
#include "core/Transfer.h"

#include <QApplication>

int main(int argc, char** argv)
{
    tarnbox::core::CurlGlobal curl;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnbox"));
    return 0;
}
