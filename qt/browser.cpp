#include "browser.h"

#include <QProcess>

#include <memory>
#include <utility>

namespace quenlith::qt {

namespace Browser {

namespace {

QStringList& Command() {
    static QStringList command{QStringLiteral("xdg-open")};
    return command;
}

} // namespace

void SetLauncher(QStringList command) {
    Command() = std::move(command);
}

void Open(const QString& address, QObject* owner, std::function<void()> onFailure) {
    QStringList arguments = Command();
    if (arguments.isEmpty()) {
        if (onFailure) {
            onFailure();
        }
        return;
    }
    const QString program = arguments.takeFirst();
    arguments.append(address);

    auto* process = new QProcess(owner);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Either signal may come first, or both for one fault; the shared flag reports it once.
    auto reported = std::make_shared<bool>(false);
    auto fail = [process, reported, onFailure = std::move(onFailure)]() {
        if (!*reported) {
            *reported = true;
            if (onFailure) {
                onFailure();
            }
        }
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [fail](QProcess::ProcessError error) {
        // Only a failed start has no finished() after it.
        if (error == QProcess::FailedToStart) {
            fail();
        }
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, fail](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0) {
                             fail();
                         } else {
                             process->deleteLater();
                         }
                     });
    process->start(program, arguments);
}

} // namespace Browser

} // namespace quenlith::qt
