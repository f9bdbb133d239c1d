#pragma once

#include "EntryKindCache.h"
#include "KLVArchiveNode.h"

#include <QImage>

#include <QWidget>

class KLVDateLabel;
class QLabel;
class QMovie;
class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QStackedLayout;
class QSvgWidget;

// What the browser shows of one entry, beside the outline and in the preview
// window: the text of a plain-text file (decoded as entry names are), an
// image (animated ones play), an SVG drawing, a PDF, or, for folders and
// everything else, a card with the entry's icon, name, kind, size and date.
// It reads the entry's copy in the archive's preview folder and never
// extracts anything itself.
//
// Main thread. Texts and images are read and decoded on the worker pool; a
// later showEntry or clear drops what an earlier one is still reading.
class EntryPreviewView : public QWidget
{
    Q_OBJECT

public:
    enum class Content { none, text, image, animation, drawing, pdf, card };
    Q_ENUM(Content)

    // Plain text up to this size is shown as text; a larger file gets its card.
    static constexpr qint64 textLimit = 10485759;
    // Images that would need more memory than this to decode show their card.
    static constexpr int imageAllocationLimitMB = 256;

    explicit EntryPreviewView(QWidget *parent = nullptr);
    ~EntryPreviewView() override;

    // Shows the entry from its copy at path; a folder shows its card at once
    // and its copy is not looked at.
    void showEntry(const KLVArchiveNodeRef &node, const QString &path);
    void clear();
    // What is on screen: none while the file is still being read.
    Content content() const { return m_content; }
    // Whether the entry is shown as text when its copy decodes: a file (not a
    // folder or link) of at most textLimit bytes whose type is plain text and
    // not an image.
    static bool isPlainText(const KLVArchiveNode &node);
    // No page takes the keyboard's focus, those made later included: a window
    // of its own keeps the keys.
    void keepFocusOutOfPages();

protected:
    void resizeEvent(QResizeEvent *event) override;

signals:
    // What showEntry asked for is on screen.
    void contentShown(EntryPreviewView::Content content);

private:
    struct Loaded;
    static Loaded load(const QString &path, bool plainText);
    void showLoaded(const KLVArchiveNode &node, const QString &path, Loaded loaded);
    void showCard(const KLVArchiveNode &node);
    void setContent(Content content, QWidget *page);
    void fitImage();
    QPlainTextEdit *textPage();
    QSvgWidget *drawing();
    QPdfDocument *pdfDocument();
    void addPage(QWidget *page);

    QStackedLayout *m_pages;
    QWidget *m_emptyPage;
    QLabel *m_image;
    QWidget *m_card;
    // Made when first shown.
    QPlainTextEdit *m_text = nullptr;
    QWidget *m_drawingPage = nullptr;
    QSvgWidget *m_drawing = nullptr;
    QPdfDocument *m_pdfDocument = nullptr;
    QPdfView *m_pdf = nullptr;
    QLabel *m_cardIcon;
    QLabel *m_cardName;
    QLabel *m_cardKind;
    QLabel *m_cardSize;
    KLVDateLabel *m_cardDate;
    EntryKindCache m_kinds;
    QMovie *m_movie = nullptr;
    // The image or the animation's frame at full size.
    QImage m_fullImage;
    QSize m_naturalSize;
    Content m_content = Content::none;
    bool m_pagesTakeFocus = true;
    // Counts showEntry and clear calls: a read that finishes after a newer
    // call is dropped.
    quint64 m_generation = 0;
};
