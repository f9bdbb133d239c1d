#include "IndicatorStyle.h"
#include "KLVConf.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>

#include <memory>

// In the dark appearance, as in the light one, an unticked check box and an
// unchosen radio button show their frame: some pixel of the indicator stands
// out from the window around it.
class IndicatorStyleTest : public QObject
{
    Q_OBJECT

    IndicatorStyle m_style;

    // The largest difference in lightness between a pixel of the indicator
    // and the window.
    int contrastOfIndicator(QAbstractButton *button, QStyle::SubElement indicator)
    {
        button->setStyle(&m_style);
        button->resize(button->sizeHint());
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect area = m_style.subElementRect(indicator, &option, button);
        const QImage image = button->grab().toImage();
        const int window = QApplication::palette().window().color().lightness();
        int contrast = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                contrast = std::max(contrast, std::abs(image.pixelColor(x, y).lightness() - window));
        return contrast;
    }

private slots:
    void indicatorsShowTheirFrame_data()
    {
        QTest::addColumn<qint64>("appearance");
        QTest::addColumn<bool>("radio");
        QTest::newRow("light check box") << qint64(1) << false;
        QTest::newRow("light radio button") << qint64(1) << true;
        QTest::newRow("dark check box") << qint64(2) << false;
        QTest::newRow("dark radio button") << qint64(2) << true;
    }

    void indicatorsShowTheirFrame()
    {
        QFETCH(qint64, appearance);
        QFETCH(bool, radio);
        KLVConf::applyAppearance(appearance);
        std::unique_ptr<QAbstractButton> button;
        if (radio)
            button = std::make_unique<QRadioButton>(QStringLiteral("Choice"));
        else
            button = std::make_unique<QCheckBox>(QStringLiteral("Choice"));
        const int contrast
            = contrastOfIndicator(button.get(), radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator);
        QVERIFY2(contrast >= 40, qPrintable(QString::number(contrast)));
        KLVConf::applyAppearance(0);
    }
};

QTEST_MAIN(IndicatorStyleTest)
#include "IndicatorStyleTest.moc"
