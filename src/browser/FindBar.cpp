/*
 * Builds the find strip: a stretching text field, then two checkable option buttons and a close
 * button, each wired to a signal of the bar. The getters read the widgets' state whenever the
 * browser asks; the bar keeps no copy of its own. An event filter on the field takes Escape and
 * Down before the field sees them and reports them as signals.
 */
#include "FindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace {

// The button's text is a symbol, so the tooltip also serves as its accessible name.
QToolButton *optionButton(const QString &objectName, const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    // Checkable, so isChecked holds the option's state between searches.
    button->setCheckable(true);
    button->setAutoRaise(true);
    return button;
}

} // namespace

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
    , m_field(new QLineEdit(this))
    , m_caseButton(optionButton(QStringLiteral("searchOptionCaseButton"), QStringLiteral("Aa"), tr("Match Case"), this))
    , m_regexButton(
          optionButton(QStringLiteral("searchOptionRegexButton"), QStringLiteral(".*"), tr("Regular Expression"), this))
    , m_closeButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("searchView"));
    m_field->setObjectName(QStringLiteral("searchTextField"));
    m_field->setPlaceholderText(tr("Search"));
    // The bar filters the field's events, so eventFilter sees its keys before the field does.
    m_field->installEventFilter(this);
    m_closeButton->setObjectName(QStringLiteral("searchCloseButton"));
    m_closeButton->setText(QStringLiteral("✕"));
    m_closeButton->setToolTip(tr("Close"));
    m_closeButton->setAccessibleName(tr("Close"));
    m_closeButton->setAutoRaise(true);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 2, 6, 4);
    layout->setSpacing(4);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_caseButton);
    layout->addWidget(m_regexButton);
    layout->addWidget(m_closeButton);

    // textEdited fires only for the person's typing, not for clear() in reset, so reset reports
    // nothing.
    connect(m_field, &QLineEdit::textEdited, this, &FindBar::patternEdited);
    // clicked is not emitted by setChecked, so reset switching an option off sends no signal.
    connect(m_caseButton, &QToolButton::clicked, this, &FindBar::caseClicked);
    connect(m_regexButton, &QToolButton::clicked, this, &FindBar::regexClicked);
    connect(m_closeButton, &QToolButton::clicked, this, &FindBar::closeClicked);
}

QString FindBar::pattern() const
{
    return m_field->text();
}

bool FindBar::caseSensitive() const
{
    return m_caseButton->isChecked();
}

bool FindBar::isRegex() const
{
    return m_regexButton->isChecked();
}

void FindBar::reset()
{
    m_field->clear();
    m_caseButton->setChecked(false);
    m_regexButton->setChecked(false);
}

void FindBar::showEvent(QShowEvent *event)
{
    // Made when first shown: its icon loads the image plugins, a tenth of
    // the time a window takes to show its first rows.
    m_field->setClearButtonEnabled(true);
    QWidget::showEvent(event);
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Escape:
            emit escapePressed();
            // Returning true consumes the key, so the field never acts on Escape or Down.
            return true;
        case Qt::Key_Down:
            emit downPressed();
            return true;
        default:
            break;
        }
    }
    // Every other key and event goes on as usual.
    return QWidget::eventFilter(watched, event);
}
