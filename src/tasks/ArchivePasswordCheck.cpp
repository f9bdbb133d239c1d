#include "ArchivePasswordCheck.h"

#include "Dispatch.h"

void checkArchivePassword(const KLVArchive::Ref &archive, const QString &password, const QObject *context,
                          std::function<void(bool accepted)> answer)
{
    const QPointer<const QObject> guard(context);
    archive->taskQueue->async([archive, password, guard, answer = std::move(answer)] {
        archive->setPassword(password);
        // The encryption mode it depends on belongs to the main thread.
        Dispatch::toMain(guard, [archive, answer] { answer(!archive->needsPassword()); });
    });
}
