#pragma once

#include "FileCryptoWindow.h"

#include <memory>

namespace Ui {
class KLVDecryptViewController;
}

// The content of the decrypt window: one password, then every given file that
// is an encrypted document is put back in its place.
class KLVDecryptViewController : public FileCryptoViewController
{
    Q_OBJECT

public:
    explicit KLVDecryptViewController(const QStringList &files, QWidget *parent = nullptr);
    ~KLVDecryptViewController() override;

    QLineEdit *passwordTextField() const;

public slots:
    void onConfirmClicked() override;

private:
    std::unique_ptr<Ui::KLVDecryptViewController> ui;
};

// The window titled "Decrypt selected files - Pelkor".
class KLVDecryptWindowController : public FileCryptoWindowController
{
    Q_OBJECT

public:
    explicit KLVDecryptWindowController(QWidget *parent = nullptr);

protected:
    FileCryptoViewController *makeContent() override;
};
