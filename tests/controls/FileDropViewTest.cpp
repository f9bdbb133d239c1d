#include "KLVFileDropView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace {

class RecordingDelegate : public KLVFileDropViewDelegate
{
public:
    bool accepts = true;
    bool performs = true;
    QList<QStringList> validated;
    QList<QStringList> performed;

    bool fileDropViewValidate(KLVFileDropView *, const QStringList &paths) override
    {
        validated << paths;
        return accepts;
    }
    bool fileDropViewPerform(KLVFileDropView *, const QStringList &paths) override
    {
        performed << paths;
        return performs;
    }
};

// The view's own drawing, on a transparent ground.
QImage drawnAlone(QWidget *view)
{
    QImage shot(view->size(), QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    view->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    return shot;
}

bool enter(QWidget *view, const QMimeData *data)
{
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

bool drop(QWidget *view, const QMimeData *data)
{
    QDropEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    return event.isAccepted();
}

} // namespace

class FileDropViewTest : public QObject
{
    Q_OBJECT

private:
    KLVFileDropView m_view;
    RecordingDelegate m_delegate;
    QMimeData m_files;

private slots:
    void init()
    {
        m_view.delegate = &m_delegate;
        m_delegate = RecordingDelegate();
        m_files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/b.zip")), QUrl(QStringLiteral("https://x.org/c")),
                         QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    }

    void anAcceptedDropHandsOverTheLocalPathsInOrder()
    {
        const QStringList paths {QStringLiteral("/tmp/b.zip"), QStringLiteral("/tmp/a.txt")};
        QVERIFY(enter(&m_view, &m_files));
        QVERIFY(m_view.isHighlighted());
        QVERIFY(drop(&m_view, &m_files));
        QVERIFY(!m_view.isHighlighted());
        QCOMPARE(m_delegate.validated, QList<QStringList> {paths});
        QCOMPARE(m_delegate.performed, QList<QStringList> {paths});
    }

    void theDelegatesAnswerIsTheDropsSuccess()
    {
        m_delegate.performs = false;
        QVERIFY(enter(&m_view, &m_files));
        QVERIFY(!drop(&m_view, &m_files));
        QVERIFY(!m_view.isHighlighted());
    }

    void aRefusedDragIsNotLitAndItsDropDoesNothing()
    {
        m_delegate.accepts = false;
        QVERIFY(!enter(&m_view, &m_files));
        QVERIFY(!m_view.isHighlighted());
        QVERIFY(!drop(&m_view, &m_files));
        QVERIFY(m_delegate.performed.isEmpty());
    }

    void leavingClearsTheHighlight()
    {
        QVERIFY(enter(&m_view, &m_files));
        QDragLeaveEvent leave;
        QApplication::sendEvent(&m_view, &leave);
        QVERIFY(!m_view.isHighlighted());
        QImage shot = drawnAlone(&m_view);
        QCOMPARE(qAlpha(shot.pixel(2, 2)), 0);
    }

    void dragsWithoutFilesOrDelegateAreRefusedWithoutAsking()
    {
        QMimeData text;
        text.setText(QStringLiteral("/tmp/b.zip"));
        QMimeData image;
        image.setImageData(QImage(4, 4, QImage::Format_ARGB32));
        QVERIFY(!enter(&m_view, &text));
        QVERIFY(!enter(&m_view, &image));
        QVERIFY(m_delegate.validated.isEmpty());

        m_view.delegate = nullptr;
        QVERIFY(!enter(&m_view, &m_files));
        QVERIFY(!drop(&m_view, &m_files));
    }

    void aRefusalIsNotPassedToAnEnclosingArea()
    {
        KLVFileDropView outer;
        RecordingDelegate outerDelegate;
        outer.delegate = &outerDelegate;
        auto *inner = new KLVFileDropView(&outer);
        RecordingDelegate innerDelegate;
        innerDelegate.accepts = false;
        inner->delegate = &innerDelegate;
        QVERIFY(!enter(inner, &m_files));
        QVERIFY(!drop(inner, &m_files));
        QVERIFY(outerDelegate.validated.isEmpty());
        QVERIFY(outerDelegate.performed.isEmpty());
    }

    void theHighlightIsATenthOfGrey()
    {
        m_view.resize(20, 20);
        QVERIFY(enter(&m_view, &m_files));
        const QColor lit = drawnAlone(&m_view).pixelColor(10, 10);
        QCOMPARE(lit.alpha(), 26);
        QCOMPARE(lit.red(), 128);
    }
};

QTEST_MAIN(FileDropViewTest)
#include "FileDropViewTest.moc"
