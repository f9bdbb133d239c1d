#pragma once

#include "FileCryptoWindow.h"

#include <memory>

namespace Ui {
class KLVEncryptViewController;
}

// The content of the encrypt window: the password twice, then each file is
// turned in place into a password-protected zip that holds it.
class KLVEncryptViewController : public FileCryptoViewController
{
    Q_OBJECT

public:
    explicit KLVEncryptViewController(const QStringList &files, QWidget *parent = nullptr);
    ~KLVEncryptViewController() override;

    QLineEdit *passwordTextField() const;
    QLineEdit *repasswordTextField() const;

public slots:
    void onConfirmClicked() override;

private:
    std::unique_ptr<Ui::KLVEncryptViewController> ui;
};

// The window titled "Encrypt selected files - Pelkor".
class KLVEncryptWindowController : public FileCryptoWindowController
{
    Q_OBJECT

public:
    explicit KLVEncryptWindowController(QWidget *parent = nullptr);

protected:
    FileCryptoViewController *makeContent() override;
};
