#pragma once

#include "KLVWindowController.h"

#include <QPointer>
#include <QStringList>

class KLVCompressViewController;

// The compress window, titled "Create a new archive", without a maximise
// button. Set files and toPath, then showWindow(): the content is made then.
class KLVCompressWindowController : public KLVWindowController
{
    Q_OBJECT

public:
    explicit KLVCompressWindowController(QWidget *parent = nullptr);

    // Absolute paths of the sources, and the folder of a single archive.
    QStringList files;
    QString toPath;

    void showWindow() override;

    KLVCompressViewController *contentViewController() const;

protected:
    void onWindowWillClose() override;
    void closeByKeys() override;
    // Return that no control took (a button that is not the default, a
    // field, or no focus at all, as after a sheet) presses the default
    // button, as in a dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<KLVCompressViewController> m_content;
};
