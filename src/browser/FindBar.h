#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// The strip under an archive window's toolbar in which a person types what to
// look for: the find field, the case-sensitive and regular-expression
// switches, and a close button. It only reports; the browser searches.
// Main thread only.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QWidget *parent = nullptr);

    QLineEdit *searchTextField() const { return m_field; }
    QToolButton *searchOptionCaseButton() const { return m_caseButton; }
    QToolButton *searchOptionRegexButton() const { return m_regexButton; }

    QString pattern() const;
    bool caseSensitive() const;
    bool isRegex() const;
    // Empties the field and switches both options off, without reporting
    // any of it as the person's edit.
    void reset();

signals:
    // The person changed the text (not reset()).
    void patternEdited();
    void caseClicked();
    void regexClicked();
    void closeClicked();
    // Escape in the field.
    void escapePressed();
    // Down in the field: the person moves on to the results.
    void downPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_field;
    QToolButton *m_caseButton;
    QToolButton *m_regexButton;
    QToolButton *m_closeButton;
};
