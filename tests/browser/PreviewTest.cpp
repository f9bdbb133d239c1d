/*
 * Tests the preview pane beside the archive outline and the separate preview window that Space
 * opens. initTestCase builds four zips: one with every kind of entry, made with python3's zipfile
 * so that a symlink stays a link; one with texts in encodings other than UTF-8; one with three
 * small texts and a folder; and one with a single password-protected entry. The helpers in the
 * anonymous namespace make test bytes, find the pane, read its text page and wait for its content.
 * Each test resets the preview settings, opens a listed archive, selects paths and waits on what
 * the pane or window shows. A data-driven test covers the auto-preview rules by entry kind,
 * setting and size.
 */
#include "../archive/WritingSupport.h"
#include "BrowserFixtures.h"
#include "EntryPreviewView.h"
#include "EntryPreviewWindow.h"
#include "KLVConf.h"
#include "KLVEncryptMaskView.h"
#include "ScriptedPresenter.h"
#include "ShellHooks.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTemporaryDir>

using namespace BrowserFixtures;
using namespace WritingSupport;

using Content = EntryPreviewView::Content;

namespace {

// A line of Latin-1 bytes above 127; latin1.txt repeats it 20 times, and the pane must show what
// QString::fromLatin1 makes of the same bytes.
const char latin1Line[]
    = "Le caf\xe9 cr\xe8me br\xfbl\xe9\x65 du ma\xeetre, d\xe9j\xe0 vu: na\xefve fa\xe7\x61\x64\x65.\n";

// Lines of letters, the last one cut so that the whole has the size.
QByteArray textOfSize(qsizetype size)
{
    // Each line is 64 bytes, so size / 64 + 1 copies give at least size bytes, and left cuts them
    // to size; for example, 130 takes 3 copies (192 bytes) cut to 130.
    return QByteArray("abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz.\n")
        .repeated(size / 64 + 1)
        .left(size);
}

QByteArray pngBytes()
{
    // A plain 40 by 30 image, saved as PNG into memory.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

QByteArray pdfBytes()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer and painter live in an inner scope, so painting ends and the PDF is finished
        // before the buffer's data is read.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("A page"));
    }
    return buffer.data();
}

// Zips the folder's content (links kept as links) with python3's zipfile.
bool zipFolder(const QString &folder, const QString &zip)
{
    // Directories are sorted for a stable entry order. A link is stored as an entry whose creating
    // system is Unix (3) and whose mode in the upper 16 bits marks a symlink, with the link target
    // as its data. Directories are stored with a trailing slash.
    static const char script[] = R"(
import os, sys, zipfile
folder, path = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            full = os.path.join(base, name)
            entry = os.path.relpath(full, folder)
            if os.path.islink(full):
                info = zipfile.ZipInfo(entry)
                info.create_system = 3
                info.external_attr = 0o120777 << 16
                z.writestr(info, os.readlink(full))
            elif os.path.isdir(full):
                z.write(full, entry + "/")
            else:
                z.write(full, entry)
)";
    // The script runs through -c, and the folder and zip path arrive as sys.argv[1] and
    // sys.argv[2].
    return run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), folder, zip});
}

EntryPreviewView *paneOf(const KLVArchiveWindowController *window)
{
    return window->findChild<EntryPreviewView *>(QStringLiteral("previewContentView"));
}

QString shownText(const EntryPreviewView *view)
{
    // The text page is made when the view first shows a text.
    const auto *text = view->findChild<QPlainTextEdit *>(QStringLiteral("previewTextView"));
    // Empty until the view has shown a text for the first time.
    return text ? text->toPlainText() : QString();
}

// Waits until the view shows something, and says what.
Content settledContent(const EntryPreviewView *view)
{
    // Waits up to 20 seconds; on timeout it returns none, so the caller's comparison fails on that
    // value.
    if (!QTest::qWaitFor([view] { return view->content() != Content::none; }, 20000))
        return Content::none;
    return view->content();
}

KLVEncryptMaskView *paneOverlayOf(const KLVArchiveWindowController *window)
{
    KLVEncryptMaskView *overlay = window->viewController()->encryptMaskView();
    // Counts only an overlay whose parent is named previewView, which leaves out the overlay that
    // covers the outline of an archive with encrypted names.
    return overlay && overlay->parentWidget()->objectName() == QLatin1String("previewView") ? overlay : nullptr;
}

} // namespace

class PreviewTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_kinds; // every kind of entry
    QString m_texts; // three small texts and a folder
    QString m_locked; // one encrypted entry beside a plain one
    QString m_encoded; // texts in encodings other than UTF-8

    void resetSettings()
    {
        KLVConf::settings_side_preview.setValue(true);
        KLVConf::settings_auto_preview_images.setValue(true);
        KLVConf::settings_auto_preview_documents.setValue(true);
        // 10,000,000 bytes, well above every entry here, so size never holds back a preview unless
        // a test lowers it.
        KLVConf::settings_auto_preview_max_file_size.setValue(10000000);
        KLVConf::settings_auto_try_archive_passwords.setValue(false);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QApplication::setQuitOnLastWindowClosed(false);
        const QString kinds = m_dir.filePath(QStringLiteral("kinds"));
        writeFile(kinds + "/small.txt", "plain words\n");
        writeFile(kinds + "/latin1.txt", QByteArray(latin1Line).repeated(20));
        // exact.txt is exactly the pane's text limit and over.txt is one byte more, which bounds
        // when text is shown.
        writeFile(kinds + "/exact.txt", textOfSize(EntryPreviewView::textLimit));
        writeFile(kinds + "/over.txt", textOfSize(EntryPreviewView::textLimit + 1));
        // The zero-byte entry is for the case where the size limit is 0.
        writeFile(kinds + "/empty.bin", {});
        writeFile(kinds + "/data.bin", QByteArray(2000, '\x01'));
        writeFile(kinds + "/picture.png", pngBytes());
        writeFile(kinds + "/paper.pdf", pdfBytes());
        writeFile(kinds + "/drawing.svg",
                  "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' height='10' "
                  "fill='red'/></svg>");
        writeFile(kinds + "/folder/inside.txt", "inside");
        // The link target is relative, so the link in the zip points at small.txt beside it.
        QVERIFY(QFile::link(QStringLiteral("small.txt"), kinds + "/link.txt"));
        m_kinds = m_dir.filePath(QStringLiteral("kinds.zip"));
        QVERIFY(zipFolder(kinds, m_kinds));

        m_encoded = m_dir.filePath(QStringLiteral("encoded.zip"));
        // UTF-16 little endian with a byte order mark.
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        QVERIFY(makeZip(m_encoded,
                        {{"utf16.txt", utf16.encode(QStringLiteral("Grüße, 世界\n"))},
                         {"french.txt", QStringLiteral("crème brûlée\n").toLatin1()},
                         {"japanese.txt", QStringEncoder("Shift_JIS").encode(QStringLiteral("テスト文書です。\n"))}}));

        m_texts = m_dir.filePath(QStringLiteral("texts.zip"));
        // "d/" adds a folder entry.
        QVERIFY(makeZip(m_texts, {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}, {"d/"}}));

        writeFile(m_dir.filePath("locked/secret.txt"), "hidden words");
        writeFile(m_dir.filePath("locked/plain.txt"), "open words");
        m_locked = m_dir.filePath(QStringLiteral("locked.zip"));
        // The first zip call adds secret.txt with the password, and the second adds plain.txt to
        // the same zip without one.
        QVERIFY(run(QStringLiteral("sh"),
                    {"-c",
                     QStringLiteral("cd '%1' && zip -q -P right '%2' secret.txt && zip -q '%2' "
                                    "plain.txt")
                         .arg(m_dir.filePath("locked"), m_locked)}));
    }

    void init() { resetSettings(); }

    // Which widget the pane shows for an entry, by the auto-preview settings.
    void thePaneShowsEachKindAsItsSettingsSay_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("images");
        QTest::addColumn<bool>("documents");
        QTest::addColumn<quint64>("maxSize");
        QTest::addColumn<bool>("force");
        QTest::addColumn<Content>("shown");
        QTest::addColumn<bool>("button");
        // 100,000,000 bytes: larger than any entry.
        const quint64 big = 100000000;
        QTest::newRow("text") << QStringLiteral("small.txt") << true << true << big << false << Content::text << false;
        QTest::newRow("text in Latin-1") << QStringLiteral("latin1.txt") << true << true << big << false
                                         << Content::text << false;
        QTest::newRow("text at the limit")
            << QStringLiteral("exact.txt") << true << true << big << false << Content::text << false;
        // One byte over the text limit shows the card instead of the text.
        QTest::newRow("text one byte over")
            << QStringLiteral("over.txt") << true << true << big << false << Content::card << false;
        // A link shows the card, not the text of the file it points to.
        QTest::newRow("link to a text") << QStringLiteral("link.txt") << true << true << big << false << Content::card
                                        << false;
        QTest::newRow("image") << QStringLiteral("picture.png") << true << true << big << false << Content::image
                               << false;
        QTest::newRow("drawing") << QStringLiteral("drawing.svg") << true << true << big << false << Content::drawing
                                 << false;
        QTest::newRow("pdf") << QStringLiteral("paper.pdf") << true << true << big << false << Content::pdf << false;
        QTest::newRow("other") << QStringLiteral("data.bin") << true << true << big << false << Content::card << false;
        QTest::newRow("folder") << QStringLiteral("folder/") << true << true << big << false << Content::card << false;
        // data.bin is 2000 bytes, over the 1000-byte limit, so nothing is shown and the preview
        // button waits; the next row presses it and the card shows.
        QTest::newRow("large: button") << QStringLiteral("data.bin") << true << true << quint64(1000) << false
                                       << Content::none << true;
        QTest::newRow("large, button pressed")
            << QStringLiteral("data.bin") << true << true << quint64(1000) << true << Content::card << false;
        // A limit of 0 still shows an empty entry at once.
        QTest::newRow("limit 0: empty at once")
            << QStringLiteral("empty.bin") << true << true << quint64(0) << false << Content::card << false;
        // With both kinds off and a limit of 0, the 12 bytes of small.txt wait for the button.
        QTest::newRow("limit 0: bytes wait")
            << QStringLiteral("small.txt") << false << false << quint64(0) << false << Content::none << true;
        // exact.txt is far over the 10-byte limit but shows because document auto-preview is on;
        // the image row below relies on image auto-preview in the same way.
        QTest::newRow("document exempt") << QStringLiteral("exact.txt") << true << true << quint64(10) << false
                                         << Content::text << false;
        QTest::newRow("image exempt") << QStringLiteral("picture.png") << true << false << quint64(10) << false
                                      << Content::image << false;
        // With both kinds off, the size decides: under the large limit the image shows, and over
        // the 10-byte limit it waits for the button.
        QTest::newRow("image not exempt, small")
            << QStringLiteral("picture.png") << false << false << big << false << Content::image << false;
        QTest::newRow("image not exempt, large")
            << QStringLiteral("picture.png") << false << false << quint64(10) << false << Content::none << true;
        // A folder shows its card even with a limit of 1 and both kinds off.
        QTest::newRow("folder never waits")
            << QStringLiteral("folder/") << false << false << quint64(1) << false << Content::card << false;
    }

    void thePaneShowsEachKindAsItsSettingsSay()
    {
        QFETCH(QString, entry);
        QFETCH(bool, images);
        QFETCH(bool, documents);
        QFETCH(quint64, maxSize);
        QFETCH(bool, force);
        QFETCH(Content, shown);
        QFETCH(bool, button);
        KLVConf::settings_auto_preview_images.setValue(images);
        KLVConf::settings_auto_preview_documents.setValue(documents);
        KLVConf::settings_auto_preview_max_file_size.setValue(maxSize);
        KLVArchiveWindowController *window = openListed(m_kinds);
        QVERIFY(window);
        selectPaths(window, {entry});
        auto *previewButton = window->findChild<QPushButton *>(QStringLiteral("previewButton"));
        // When forced, the button must be visible and is pressed before the content is checked.
        if (force) {
            QVERIFY(previewButton->isVisible());
            QTest::mouseClick(previewButton, Qt::LeftButton);
        }
        EntryPreviewView *pane = paneOf(window);
        // For the waiting cases, after 200 ms the pane is still empty and the entry's preview copy
        // does not exist, so nothing was extracted.
        if (shown == Content::none) {
            // Nothing is extracted while the button waits.
            QTest::qWait(200);
            QCOMPARE(pane->content(), Content::none);
            QVERIFY(!QFileInfo::exists(window->viewController()->archive()->previewPath(
                window->viewController()->selectedItems().constFirst())));
        } else {
            QCOMPARE(settledContent(pane), shown);
            QVERIFY(pane->isVisible());
        }
        QCOMPARE(previewButton->isVisible(), button);
        // No entry in this zip is encrypted, so no overlay may appear.
        QVERIFY(!window->viewController()->encryptMaskView());
        if (entry == QLatin1String("latin1.txt"))
            QCOMPARE(shownText(pane), QString::fromLatin1(latin1Line).repeated(20));
        if (entry == QLatin1String("exact.txt"))
            QCOMPARE(shownText(pane).size(), EntryPreviewView::textLimit);
        window->close();
    }

    // A text is decoded by what it holds, the same in the pane and in the
    // preview window; the person's locale breaks the detector's ties.
    void textsShowInTheirEncoding_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-16 with a mark")
            << QStringLiteral("utf16.txt") << QByteArray("C.UTF-8") << QStringLiteral("Grüße, 世界\n");
        QTest::newRow("Latin-1 French") << QStringLiteral("french.txt") << QByteArray("fr_FR.UTF-8")
                                        << QStringLiteral("crème brûlée\n");
        QTest::newRow("17 bytes of Shift_JIS")
            << QStringLiteral("japanese.txt") << QByteArray("ja_JP.UTF-8") << QStringLiteral("テスト文書です。\n");
    }

    void textsShowInTheirEncoding()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, locale);
        QFETCH(QString, text);
        // LANG is saved and restored by the scope guard, and LC_ALL and LC_CTYPE are unset because
        // they would override LANG.
        const QByteArray language = qgetenv("LANG");
        qputenv("LANG", locale);
        const auto restore = qScopeGuard([&language] { qputenv("LANG", language); });
        qunsetenv("LC_ALL");
        qunsetenv("LC_CTYPE");
        KLVArchiveWindowController *window = openListed(m_encoded);
        QVERIFY(window);
        selectPaths(window, {entry});
        QCOMPARE(settledContent(paneOf(window)), Content::text);
        QCOMPARE(shownText(paneOf(window)), text);
        KLVArchiveViewController *browser = window->viewController();
        // Space in the outline opens the preview window, which must decode the text the same way
        // as the pane.
        QTest::keyClick(outlineOf(window), Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([browser] { return browser->previewWindow() && browser->previewWindow()->isVisible(); },
                                20000));
        QCOMPARE(settledContent(browser->previewWindow()->previewView()), Content::text);
        QCOMPARE(shownText(browser->previewWindow()->previewView()), text);
        window->close();
    }

    void theMessageShowsWithoutSelectionAndTheHiddenPaneExtractsNothing()
    {
        KLVArchiveWindowController *window = openListed(m_texts);
        QVERIFY(window);
        auto *message = window->findChild<QLabel *>(QStringLiteral("previewMessageLabel"));
        QVERIFY(message->isVisible());
        QVERIFY(!paneOf(window)->isVisible());

        // The toggle, an icon with a name, hides the pane and remembers it.
        const auto *toggle = window->findChild<QAbstractButton *>(QStringLiteral("sidePreviewButton"));
        // The toggle must have an icon and an accessible name.
        QVERIFY(!toggle->icon().isNull());
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Preview"));
        QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("sidePreviewButton")), Qt::LeftButton);
        // The click stores the hidden state in the side-preview setting.
        QCOMPARE(KLVConf::settings_side_preview.value(), false);
        selectPaths(window, {"a.txt"});
        QTest::qWait(200);
        const KLVArchiveViewController *browser = window->viewController();
        // After 200 ms with the pane hidden, the selected entry has no preview copy.
        QVERIFY(!QFileInfo::exists(browser->archive()->previewPath(browser->selectedItems().constFirst())));
        // Showing the pane again extracts the entry and shows its text.
        QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("sidePreviewButton")), Qt::LeftButton);
        QCOMPARE(settledContent(paneOf(window)), Content::text);
        QCOMPARE(shownText(paneOf(window)), QStringLiteral("first"));
        window->close();
    }

    // The selection changes while an entry is extracted for the pane: the
    // late extraction does not replace what the pane shows now.
    void aLateExtractionNeverShowsTheEntryLeftBehind()
    {
        KLVArchiveWindowController *window = openListed(m_kinds);
        QVERIFY(window);
        EntryPreviewView *pane = paneOf(window);
        selectPaths(window, {"small.txt"});
        QCOMPARE(settledContent(pane), Content::text);
        // over.txt is selected and then left at once, so its extraction can finish after small.txt
        // is selected again.
        selectPaths(window, {"over.txt"});
        selectPaths(window, {"small.txt"});
        // Waits until nothing is being prepared, then 200 ms more for any late result to arrive.
        QVERIFY(QTest::qWaitFor([window] { return !window->viewController()->previewPreparing(); }, 20000));
        QTest::qWait(200);
        QCOMPARE(pane->content(), Content::text);
        QCOMPARE(shownText(pane), QStringLiteral("plain words\n"));
        window->close();
    }

    void theOverlayCoversOnlyTheEncryptedEntry()
    {
        KLVArchiveWindowController *window = openListed(m_locked);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        selectPaths(window, {"secret.txt"});
        QVERIFY(paneOverlayOf(window));
        // The overlay is for the preview action, and the pane shows nothing under it.
        QCOMPARE(paneOverlayOf(window)->action, KLVArchiveViewController::ENCRYPT_MASK_ACTION_PREVIEW);
        QCOMPARE(paneOf(window)->content(), Content::none);

        // The next entry is not encrypted: the overlay goes and its text shows.
        selectPaths(window, {"plain.txt"});
        QVERIFY(QTest::qWaitFor([window] { return !window->viewController()->encryptMaskView(); }));
        QCOMPARE(settledContent(paneOf(window)), Content::text);
        QCOMPARE(shownText(paneOf(window)), QStringLiteral("open words"));

        // Back to the secret: the right password shows it without listing again.
        selectPaths(window, {"secret.txt"});
        KLVEncryptMaskView *overlay = paneOverlayOf(window);
        QVERIFY(overlay);
        overlay->findChild<QLineEdit *>(QStringLiteral("enterTextField"))->setText(QStringLiteral("right"));
        QTest::keyClick(overlay->findChild<QLineEdit *>(QStringLiteral("enterTextField")), Qt::Key_Return);
        // The right password takes the overlay away and shows the text, with no new listing and
        // the selection still one entry.
        QVERIFY(QTest::qWaitFor([browser] { return !browser->encryptMaskView(); }));
        QCOMPARE(settledContent(paneOf(window)), Content::text);
        QCOMPARE(shownText(paneOf(window)), QStringLiteral("hidden words"));
        QVERIFY(!browser->listingContent());
        QCOMPARE(browser->selectedItems().size(), 1);
        window->close();
    }

    // At the pane's default width the overlay shows its buttons whole, and
    // the keyboard stays in the outline, whose arrow keys go on moving.
    void theOverlayFitsThePaneAndLeavesTheFocusInTheOutline()
    {
        // The default window size is restored so that the pane has its default width.
        KLVConf::settings_default_window_width.reset();
        KLVConf::settings_default_window_height.reset();
        KLVArchiveWindowController *window = openListed(m_locked);
        QVERIFY(window);
        KLVArchiveOutlineView *outline = outlineOf(window);
        outline->setFocus();
        outline->setCurrentIndex(indexOfPath(modelOf(window), QStringLiteral("plain.txt")));
        // Down moves from plain.txt to the encrypted entry, which brings up the pane's overlay
        // while the focus stays in the outline.
        QTest::keyClick(outline, Qt::Key_Down);
        KLVEncryptMaskView *overlay = paneOverlayOf(window);
        QVERIFY(overlay);
        QCOMPARE(window->focusWidget(), outline);
        for (const char *name : {"passwordEyeButton", "passwordKeysButton", "enterTextField"}) {
            const QWidget *part = overlay->findChild<QWidget *>(QLatin1String(name));
            // Each part's rectangle in overlay coordinates must lie fully inside the overlay.
            const QRect shown(part->mapTo(overlay, QPoint(0, 0)), part->size());
            QVERIFY2(overlay->rect().contains(shown), name);
        }
        // Up goes back to plain.txt, and the overlay goes away.
        QTest::keyClick(outline, Qt::Key_Up);
        QVERIFY(QTest::qWaitFor([window] { return !window->viewController()->encryptMaskView(); }));
        window->close();
    }

    // The pane's reset never takes the overlay over the outline of an
    // archive whose names are encrypted.
    void thePaneLeavesTheOutlinesOverlayAlone()
    {
        writeFile(m_dir.filePath("hidden/a.txt"), "alpha");
        const QString hidden = m_dir.filePath(QStringLiteral("hidden.7z"));
        QVERIFY(run(QStringLiteral("sh"),
                    {"-c",
                     QStringLiteral("cd '%1' && 7zz a -bso0 -mhe=on -pright '%2' a.txt")
                         .arg(m_dir.filePath("hidden"), hidden)}));
        KLVArchiveWindowController *window = openListed(hidden);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        QVERIFY(browser->encryptMaskView());
        // Action 0 marks the overlay over the outline, as opposed to the preview action used for
        // the pane.
        QCOMPARE(browser->encryptMaskView()->action, 0);
        // These two calls run the pane's reset; afterwards the outline's overlay must still be
        // there and visible.
        browser->autoPreviewSettingsChanged();
        browser->updateViews();
        QVERIFY(browser->encryptMaskView());
        QVERIFY(browser->encryptMaskView()->isVisible());
        window->close();
    }

    // Space extracts what is missing of the selection once and opens the
    // window on the first entry; Down in the window moves the outline.
    void spaceOpensTheWindowOnTheSelection()
    {
        KLVArchiveWindowController *window = openListed(m_texts);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        selectPaths(window, {"a.txt", "b.txt", "c.txt"});
        // The pane has made the first copy; a copy already made is kept.
        QCOMPARE(settledContent(paneOf(window)), Content::text);
        const QString first = browser->archive()->previewPath(browser->selectedItems().at(0));
        writeFile(first, "first, kept");

        QTest::keyClick(outlineOf(window), Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([browser] { return browser->previewWindow() && browser->previewWindow()->isVisible(); },
                                20000));
        EntryPreviewWindow *preview = browser->previewWindow();
        QCOMPARE(preview->items(), browser->selectedItems());
        QCOMPARE(preview->currentIndex(), 0);
        // The title is the entry's name followed by its position and the count.
        QCOMPARE(preview->windowTitle(), QStringLiteral("a.txt (1 of 3)"));
        QCOMPARE(settledContent(preview->previewView()), Content::text);
        QCOMPARE(shownText(preview->previewView()), QStringLiteral("first, kept"));
        // The window keeps the keys: no page takes the focus, not even one
        // made for this entry.
        for (const QWidget *child : preview->findChildren<QWidget *>())
            QVERIFY2(child->focusPolicy() == Qt::NoFocus, child->metaObject()->className());
        // The other two selected entries were extracted when the window opened.
        for (int i = 1; i < 3; ++i)
            QVERIFY(QFileInfo::exists(browser->archive()->previewPath(browser->selectedItems().at(i))));
        QCOMPARE(readFile(first), QByteArray("first, kept"));

        // Right steps through the items.
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(preview->windowTitle(), QStringLiteral("b.txt (2 of 3)"));
        QVERIFY(QTest::qWaitFor([preview] { return shownText(preview->previewView()) == QLatin1String("second"); }));

        // Space in the window closes it.
        QTest::keyClick(preview, Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([browser] { return !browser->previewWindow(); }));
        window->close();
    }

    void downInTheWindowMovesTheOutline()
    {
        // With the pane off, no entry is extracted before the window opens.
        KLVConf::settings_side_preview.setValue(false);
        KLVArchiveWindowController *window = openListed(m_texts);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        KLVArchiveOutlineView *outline = outlineOf(window);
        // Makes a.txt both the current row and the only selected row.
        outline->selectionModel()->setCurrentIndex(indexOfPath(modelOf(window), QStringLiteral("a.txt")),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(browser->selectedItems().size(), 1);
        QTest::keyClick(outline, Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([browser] { return browser->previewWindow() && browser->previewWindow()->isVisible(); },
                                20000));
        EntryPreviewWindow *preview = browser->previewWindow();
        QVERIFY(QTest::qWaitFor([preview] { return shownText(preview->previewView()) == QLatin1String("first"); }));

        // b.txt was never extracted: the window has it extracted and shows it.
        QTest::keyClick(preview, Qt::Key_Down);
        QCOMPARE(browser->selectedItems().size(), 1);
        QCOMPARE(browser->selectedItems().constFirst()->name(), QStringLiteral("b.txt"));
        QCOMPARE(preview->items(), browser->selectedItems());
        QCOMPARE(preview->windowTitle(), QStringLiteral("b.txt"));
        QVERIFY(QTest::qWaitFor([preview] { return shownText(preview->previewView()) == QLatin1String("second"); }));
        window->close();
    }

    // Ctrl+Q in the preview window quits by the program's quit rule, as in
    // every window; Ctrl+W closes the preview window alone.
    void quitAndCloseKeysWorkInTheWindow()
    {
        QList<QWidget *> quitsFrom;
        // The quit hook records the window it was called from instead of quitting; the scope guard
        // removes it at the end.
        ShellHooks::shared().quit = [&quitsFrom](QWidget *window) { quitsFrom << window; };
        const auto unhook = qScopeGuard([] { ShellHooks::shared().quit = nullptr; });
        KLVArchiveWindowController *window = openListed(m_texts);
        QVERIFY(window);
        KLVArchiveViewController *browser = window->viewController();
        selectPaths(window, {"a.txt"});
        QCOMPARE(settledContent(paneOf(window)), Content::text);
        QTest::keyClick(outlineOf(window), Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([browser] { return browser->previewWindow() && browser->previewWindow()->isVisible(); },
                                20000));
        EntryPreviewWindow *preview = browser->previewWindow();
        // The keys are the active window's: the preview window's own.
        preview->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), preview);
        QTest::keySequence(preview, QKeySequence(Qt::CTRL | Qt::Key_Q));
        QCOMPARE(quitsFrom, QList<QWidget *> {preview});
        // Ctrl+W closes the preview window only, and the archive window stays visible.
        QTest::keySequence(preview, QKeySequence(Qt::CTRL | Qt::Key_W));
        QVERIFY(QTest::qWaitFor([browser] { return !browser->previewWindow(); }));
        QVERIFY(window->isVisible());
        window->close();
    }
};

QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
