/*
 * Drives the file drop area with drag enter, move, leave and drop events sent straight to the
 * widget, and records what the area asks of its delegate. RecordingDelegate logs each path list it
 * is asked to validate or perform, and answers with its accepts and performs flags, so a test can
 * make either step refuse. All tests reuse one view, delegate and mime payload. init reconnects
 * the delegate, resets its flags and logs, and sets the payload to two local files with a web URL
 * between them. The checks cover which paths reach the delegate, the highlight state and its
 * pixels, and whether each event ends accepted.
 */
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
    // Both answers default to yes; a test turns one off to make validation or the drop itself
    // fail.
    bool accepts = true;
    bool performs = true;
    QList<QStringList> validated;
    QList<QStringList> performed;

    bool fileDropViewValidate(KLVFileDropView *, const QStringList &paths) override
    {
        // Each call appends one list, so a log's length is the number of times the view asked.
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
    // Copy is the only action offered. The enter counts as taken only if the view accepted the
    // event and kept copy as the drop action.
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

// What the drag source hears while the drag hovers at the point: "copy",
// "refused" (the forbidden cursor), or an accepted drag with another action.
QString hoverAnswer(QWidget *view, const QMimeData *data)
{
    const QPoint at(5, 5);
    // Enter and then move at the same point, as a real drag sends them, because a view may answer
    // the two differently.
    QDragEnterEvent entered(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &entered);
    QDragMoveEvent moved(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &moved);
    const auto answer = [](const QDropEvent &event) {
        if (!event.isAccepted())
            return QStringLiteral("refused");
        return event.dropAction() == Qt::CopyAction ? QStringLiteral("copy")
                                                    : QStringLiteral("accepted, action %1").arg(event.dropAction());
    };
    const QString enterAnswer = answer(entered);
    const QString moveAnswer = answer(moved);
    // A single word when both events agree, otherwise both answers; a refused enter followed by a
    // copy move gives "refused, then copy".
    return enterAnswer == moveAnswer ? enterAnswer : enterAnswer + QStringLiteral(", then ") + moveAnswer;
}

bool drop(QWidget *view, const QMimeData *data)
{
    // A drop succeeds when the view accepts the event.
    QDropEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    return event.isAccepted();
}

} // namespace

class FileDropViewTest : public QObject
{
    Q_OBJECT

private:
    // These members outlive each test function, so init has to put them back in a known state.
    KLVFileDropView m_view;
    RecordingDelegate m_delegate;
    QMimeData m_files;

private slots:
    void init()
    {
        // Assigning a fresh RecordingDelegate clears the flags and logs in place, so the pointer
        // set just before still points at the same object.
        m_view.delegate = &m_delegate;
        m_delegate = RecordingDelegate();
        // Only the two local files should reach the delegate, and in their given order.
        m_files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/b.zip")), QUrl(QStringLiteral("https://x.org/c")),
                         QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    }

    void anAcceptedDropHandsOverTheLocalPathsInOrder()
    {
        const QStringList paths {QStringLiteral("/tmp/b.zip"), QStringLiteral("/tmp/a.txt")};
        QVERIFY(enter(&m_view, &m_files));
        QVERIFY(m_view.isHighlighted());
        QVERIFY(drop(&m_view, &m_files));
        // The highlight goes away once the drop has been handled.
        QVERIFY(!m_view.isHighlighted());
        // The delegate sees /tmp/b.zip and then /tmp/a.txt, without the web URL, once to validate
        // on enter and once to perform on drop.
        QCOMPARE(m_delegate.validated, QList<QStringList> {paths});
        QCOMPARE(m_delegate.performed, QList<QStringList> {paths});
    }

    void theDelegatesAnswerIsTheDropsSuccess()
    {
        m_delegate.performs = false;
        QVERIFY(enter(&m_view, &m_files));
        // Validation passed, but perform returning false makes the drop report failure, and the
        // highlight is cleared anyway.
        QVERIFY(!drop(&m_view, &m_files));
        QVERIFY(!m_view.isHighlighted());
    }

    void aRefusedDragIsNotLitAndItsDropDoesNothing()
    {
        m_delegate.accepts = false;
        // A refused validation leaves the view unlit, and a later drop neither succeeds nor
        // reaches perform.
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
        // The pixel at (2, 2) is clear once the highlight is gone.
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
        // Text that looks like a path, and image data, are both turned down before the delegate is
        // asked.
        QVERIFY(m_delegate.validated.isEmpty());

        // Without a delegate, even real files are refused.
        m_view.delegate = nullptr;
        QVERIFY(!enter(&m_view, &m_files));
        QVERIFY(!drop(&m_view, &m_files));
    }

    void aRefusalIsNotPassedToAnEnclosingArea()
    {
        KLVFileDropView outer;
        RecordingDelegate outerDelegate;
        outer.delegate = &outerDelegate;
        // The inner view covers (10, 10) to (50, 50) of the outer one, and its delegate refuses
        // everything.
        auto *inner = new KLVFileDropView(&outer);
        inner->setGeometry(10, 10, 40, 40);
        RecordingDelegate innerDelegate;
        innerDelegate.accepts = false;
        inner->delegate = &innerDelegate;
        outer.resize(100, 100);
        outer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&outer));
        QCOMPARE(hoverAnswer(inner, &m_files), QStringLiteral("refused"));
        QVERIFY(!drop(inner, &m_files));
        // The events go to the inner view. The outer delegate's empty logs show that the refusal
        // did not pass up to the enclosing view.
        QVERIFY(outerDelegate.validated.isEmpty());
        QVERIFY(outerDelegate.performed.isEmpty());
    }

    // A drag the area will not take is refused while it hovers, so that the
    // source shows the forbidden cursor, not a drop that does nothing.
    void aDragThatWillBeRefusedIsRefusedWhileItHovers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("the delegate refuses the files") << "refused files";
        QTest::newRow("text") << "text";
        QTest::newRow("no delegate") << "no delegate";
    }

    void aDragThatWillBeRefusedIsRefusedWhileItHovers()
    {
        QFETCH(QString, kind);
        QMimeData text;
        text.setText(QStringLiteral("/tmp/b.zip"));
        // Only the first row makes the delegate refuse; the text row relies on the payload, and
        // the last row on removing the delegate.
        m_delegate.accepts = kind != QLatin1String("refused files");
        if (kind == QLatin1String("no delegate"))
            m_view.delegate = nullptr;
        QCOMPARE(hoverAnswer(&m_view, kind == QLatin1String("text") ? &text : &m_files), QStringLiteral("refused"));
        QVERIFY(!m_view.isHighlighted());
    }

    void theHighlightIsATenthOfGrey()
    {
        m_view.resize(20, 20);
        QVERIFY(enter(&m_view, &m_files));
        const QColor lit = drawnAlone(&m_view).pixelColor(10, 10);
        // Alpha 26 is a tenth of 255 rounded up from 25.5, and red 128 is mid grey.
        QCOMPARE(lit.alpha(), 26);
        QCOMPARE(lit.red(), 128);
    }
};

QTEST_MAIN(FileDropViewTest)
#include "FileDropViewTest.moc"
