#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class KLVEncryptMaskView;
}
class QLineEdit;
class SavedPasswordTrial;

// Tests the passwords the overlay collects. The archive browser is the only
// one: it gives each password to the archive and answers, on the main
// thread, whether the archive no longer needs one.
class KLVEncryptMaskViewDelegate
{
public:
    virtual ~KLVEncryptMaskViewDelegate() = default;
    virtual void checkPassword(const QString &password, std::function<void(bool accepted)> completion) = 0;
};

// The panel the browser lays over an archive it cannot show yet (names
// encrypted, or an encrypted entry in the side preview). It asks for the
// password, shows it in plain text on request, offers the saved passwords in
// a menu and, when the setting allows, tries them by itself first. It never
// touches the archive: every password goes to the delegate.
//
// The presenter adds it to its host view, sets `delegate` (and `action`),
// then calls showPlainPassword(false), focusPasswordField() and
// startTryingPasswords(). Once a password is accepted the overlay hides
// itself; the presenter then removes it. Main thread only.
class KLVEncryptMaskView : public QWidget
{
    Q_OBJECT

public:
    explicit KLVEncryptMaskView(QWidget *parent = nullptr);
    ~KLVEncryptMaskView() override;

    KLVEncryptMaskViewDelegate *delegate = nullptr;
    // What the presenter resumes after success; the overlay never reads it.
    int action = 0;

    void showPlainPassword(bool show);
    void focusPasswordField();
    void startTryingPasswords();
    void stopTryingPasswords();
    bool isTryingPasswords() const;

public slots:
    void onPasswordEntered();
    void onPasswordEyeClicked(bool checked);
    void onPasswordKeysClicked();
    void onTryPasswordsCancelClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *visibleField() const;
    void setBusy(bool busy);
    void setTrying(bool trying);
    void passwordChecked(bool ok);
    void recordEvent(const QString &action) const;

    std::unique_ptr<Ui::KLVEncryptMaskView> ui;
    SavedPasswordTrial *m_trial;
};
