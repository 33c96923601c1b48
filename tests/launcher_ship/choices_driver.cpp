// A launcher's choices store as a program of its own, for the test of two launchers of one
// settings folder writing at once.
//   launcher_ship_choices_driver FILE SCRIPT COUNT
// Sets COUNT options of SCRIPT one after another, each written at once; exits 0 when every
// write went well.
#include <QCoreApplication>
#include <QString>
#include <cstdlib>

#include "launcher_ship/settings/choices_store.h"

using namespace launcher_ship;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) return 2;
    ChoicesStore store{std::filesystem::path(argv[1])};
    const QString script = QString::fromUtf8(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        store.set_options(script, {{QStringLiteral("k%1").arg(i), QStringLiteral("v")}});
        store.flush();
        if (!store.last_error().empty()) return 1;
    }
    return 0;
}
