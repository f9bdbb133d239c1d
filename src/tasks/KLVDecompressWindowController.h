#pragma once

#include "KLVWindowController.h"

#include <QPointer>
#include <QStringList>

class KLVDecompressViewController;

// The extract window: extracts a list of archives, one after another, each
// into its own folder inside toPath, without opening them. It has no close,
// minimise or maximise button and stays above other windows; it closes by
// itself when the batch is over or the person cancels. Set files and toPath,
// then showWindow(): the content is made then.
class KLVDecompressWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    explicit KLVDecompressWindowController(QWidget *parent = nullptr);

    // Absolute paths of the archives, one per volume set, and the folder to
    // extract into.
    QStringList files;
    QString toPath;

    void showWindow() override;

    KLVDecompressViewController *contentViewController() const;

protected:
    void onWindowWillClose() override;
    void closeByKeys() override;

private:
    QPointer<KLVDecompressViewController> m_content;
};
