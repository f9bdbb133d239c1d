#include "KLVDateLabel.h"

#include "KLVDataCenter.h"
#include "SizesAndNames.h"

KLVDateLabel::KLVDateLabel(QWidget *parent)
    : QLabel(parent)
    , levelStyles(KLVDataCenter::shared().dateStyles())
{
    updateText();
}

void KLVDateLabel::updateText()
{
    if (levelStyles.isEmpty())
        return;
    if (!_date) {
        setText(QStringLiteral("--"));
        return;
    }
    const bool today = isSameDay(*_date);
    KLVDateLabelStyle chosen = levelStyles.constLast();
    for (qsizetype i = 0; i < levelStyles.size(); ++i) {
        const bool last = i == levelStyles.size() - 1;
        if (today && last) {
            chosen = todayStyle;
            break;
        }
        if (width() >= levelStyles.at(i).maxWidth) {
            chosen = levelStyles.at(i);
            break;
        }
    }
    setText(relativeDateText(chosen.dateStyle, chosen.timeStyle, *_date));
}

void KLVDateLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateText();
}
