/*
 * Shows one archive entry on a stack of pages: an empty page while the copy is read, a label for
 * images and animations, a card of the entry's details, and text, drawing and PDF pages made on
 * first use. showEntry clears the view and sends the path to a worker. There load picks the kind
 * and decodes text or a still image. Back on the main thread, showLoaded puts the result on its
 * page, unless a later showEntry or clear has moved the generation on. Every path ends in
 * setContent, which records the content and turns the stack. fitImage then scales the image, movie
 * or drawing to the pane, and does so again on each resize; a page that fails to load falls back
 * to the card.
 */
#include "EntryPreviewView.h"

#include "Dispatch.h"
#include "EntryKindCache.h"
#include "KLVDateLabel.h"
#include "SizesAndNames.h"
#include "TextContentDecoding.h"
#include "TypeIdentifiers.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QMovie>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace {

// The content's size scaled down (never up, unless it may grow) to fit the area.
QRect fittedRect(QSize content, const QRect &area, bool mayGrow)
{
    // QSize::isEmpty is true when either side is below one, such as a drawing with no default
    // size; the content then takes the whole area.
    if (content.isEmpty())
        return area;
    // With mayGrow false, 400x300 in a 200x200 area becomes 200x150 and 100x50 stays 100x50; with
    // mayGrow true, 100x50 grows to 200x100.
    if (mayGrow || content.width() > area.width() || content.height() > area.height())
        content = content.scaled(area.size(), Qt::KeepAspectRatio);
    // The rect is centred: its top-left is the area's centre less half the fitted size.
    return QRect(area.center() - QPoint(content.width() / 2, content.height() / 2), content);
}

// Each line is centred, wraps and can be selected with the mouse; lines stack in the order they
// are made, so the order of calls in the constructor is the card's order from top to bottom.
QLabel *cardLabel(QWidget *parent, QVBoxLayout *layout)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return label;
}

// Reaches only the children that exist now; addPage gives pages made later the same policy.
void takeNoFocusWithin(QWidget *widget)
{
    widget->setFocusPolicy(Qt::NoFocus);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->setFocusPolicy(Qt::NoFocus);
}

} // namespace

// What a worker hands back: the kind chosen, and the decoded text or image when that kind needs
// one. The default, card, is what every failed read returns.
struct EntryPreviewView::Loaded
{
    Content content = Content::card;
    QString text;
    QImage image;
};

// The constructor sets the allocation limit before any image is read, builds the card and stacks
// the three pages that always exist.
EntryPreviewView::EntryPreviewView(QWidget *parent)
    : QWidget(parent)
    , m_pages(new QStackedLayout(this))
    , m_emptyPage(new QWidget(this))
    , m_image(new QLabel(this))
    , m_card(new QWidget(this))
{
    // Process-wide, so animations read through QMovie keep to it too.
    QImageReader::setAllocationLimit(imageAllocationLimitMB);

    m_image->setAlignment(Qt::AlignCenter);
    // Without a minimum size the label's hint, the last pixmap's size, would keep the pane from
    // shrinking below the image it shows.
    m_image->setMinimumSize(1, 1);

    // The stretches above and below the labels centre the card vertically.
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->addStretch(1);
    m_cardIcon = cardLabel(m_card, cardLayout);
    m_cardName = cardLabel(m_card, cardLayout);
    QFont bold = m_cardName->font();
    bold.setBold(true);
    m_cardName->setFont(bold);
    m_cardKind = cardLabel(m_card, cardLayout);
    m_cardSize = cardLabel(m_card, cardLayout);
    // The date label is added by hand because it is a KLVDateLabel and not a label made by
    // cardLabel; it gets the centring but not the wrapping or selection.
    m_cardDate = new KLVDateLabel(m_card);
    m_cardDate->setAlignment(Qt::AlignHCenter);
    cardLayout->addWidget(m_cardDate);
    cardLayout->addStretch(1);

    // The first page added, the empty page, is current until setContent turns the stack.
    for (QWidget *page : {m_emptyPage, static_cast<QWidget *>(m_image), m_card})
        m_pages->addWidget(page);
}

// The text, drawing and PDF pages are made when first shown: every archive
// window holds a preview pane, most never show one of them, and making them
// (a text layout with its font, the PDF library's start) was a tenth of
// opening a window.
QPlainTextEdit *EntryPreviewView::textPage()
{
    // Made once and kept; clear only empties it.
    if (!m_text) {
        m_text = new QPlainTextEdit(this);
        m_text->setObjectName(QStringLiteral("previewTextView"));
        m_text->setReadOnly(true);
        m_text->setFrameShape(QFrame::NoFrame);
        m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_text->setUndoRedoEnabled(false);
        QFont font = m_text->font();
        font.setPointSize(13);
        m_text->setFont(font);
        // Through addPage, so a view that keeps focus out of its pages keeps it out of this one
        // too.
        addPage(m_text);
    }
    return m_text;
}

QSvgWidget *EntryPreviewView::drawing()
{
    if (!m_drawing) {
        // The SVG widget sits inside a plain page. The stack sizes the page to the pane, and
        // fitImage places the drawing within it, scaled and centred.
        m_drawingPage = new QWidget(this);
        m_drawing = new QSvgWidget(m_drawingPage);
        addPage(m_drawingPage);
    }
    return m_drawing;
}

QPdfDocument *EntryPreviewView::pdfDocument()
{
    if (!m_pdfDocument) {
        m_pdfDocument = new QPdfDocument(this);
        // The view is made with the document and shown through m_pdf, which is set once
        // pdfDocument() has run.
        m_pdf = new QPdfView(this);
        m_pdf->setDocument(m_pdfDocument);
        m_pdf->setPageMode(QPdfView::PageMode::MultiPage);
        m_pdf->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        addPage(m_pdf);
    }
    return m_pdfDocument;
}

void EntryPreviewView::addPage(QWidget *page)
{
    m_pages->addWidget(page);
    // Once keepFocusOutOfPages has run, every page made later takes no focus either.
    if (!m_pagesTakeFocus)
        takeNoFocusWithin(page);
}

void EntryPreviewView::keepFocusOutOfPages()
{
    m_pagesTakeFocus = false;
    // Covers the view and every page made so far; the flag covers pages made later.
    takeNoFocusWithin(this);
}

EntryPreviewView::~EntryPreviewView() = default;

bool EntryPreviewView::isPlainText(const KLVArchiveNode &node)
{
    // A node whose size is unknown (negative, shown as "--" on the card) passes this test, and
    // load checks the copy's real size instead.
    if (node.type() != KLVArchiveNode::NodeType::file || node.size() > textLimit)
        return false;
    // Drawings (SVG) are written in text too, but shown as what they draw.
    const QString mimeName = TypeIdentifiers::mimeTypeForIdentifier(node.fileUTI());
    // An identifier with no known MIME name gives an invalid type, which inherits nothing, so the
    // answer is false.
    return !mimeName.startsWith(QLatin1String("image/"))
        && QMimeDatabase().mimeTypeForName(mimeName).inherits(QStringLiteral("text/plain"));
}

void EntryPreviewView::clear()
{
    // Bumping the generation first makes any read still running from an earlier showEntry drop its
    // result when it reaches the main thread.
    ++m_generation;
    if (m_text)
        m_text->clear();
    m_image->clear();
    m_fullImage = QImage();
    m_naturalSize = QSize();
    // The label has stopped showing the movie before the movie is deleted.
    delete m_movie;
    m_movie = nullptr;
    if (m_pdfDocument)
        m_pdfDocument->close();
    setContent(Content::none, m_emptyPage);
}

void EntryPreviewView::showEntry(const KLVArchiveNodeRef &node, const QString &path)
{
    clear();
    // A folder never goes to the worker; its card and contentShown come before showEntry returns.
    if (node->isFolder()) {
        showCard(*node);
        emit contentShown(m_content);
        return;
    }
    // Read after clear, so it is the generation this call set.
    const quint64 generation = m_generation;
    const bool plainText = isPlainText(*node);
    // The QPointer turns null if the view is destroyed while the read runs; it goes with the
    // result to Dispatch::toMain.
    const QPointer<const QObject> guard(this);
    Dispatch::global([this, guard, generation, node, path, plainText] {
        Loaded loaded = load(path, plainText);
        Dispatch::toMain(guard, [this, generation, node, path, loaded = std::move(loaded)]() mutable {
            // Example: showEntry for A leaves generation 5, and showEntry for B moves it to 6
            // before A's read ends. A's result arrives carrying 5 and is dropped.
            if (generation == m_generation)
                showLoaded(*node, path, std::move(loaded));
        });
    });
}

// Static, and it reads only its arguments, so the worker touches no state of the view.
EntryPreviewView::Loaded EntryPreviewView::load(const QString &path, bool plainText)
{
    // Worker: reads the copy and decides what it is, decoding what can be
    // decoded away from the main thread.
    if (plainText) {
        QFile file(path);
        // The listing may not have known the size: the copy's own counts too.
        if (file.open(QIODevice::ReadOnly) && file.size() <= textLimit) {
            // When the bytes do not decode, no value comes back and the file is tried as the kinds
            // below.
            if (std::optional<QString> text = KLVUtils::decodeTextContent(file.readAll()))
                return {Content::text, std::move(*text), {}};
        }
    }
    // mimeTypeForFile looks at both the file's name and its content.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
    // Drawings and PDFs are only recognised here; showLoaded reads them on the main thread into
    // their widgets.
    if (mime.inherits(QStringLiteral("image/svg+xml")))
        return {Content::drawing, {}, {}};
    if (mime.inherits(QStringLiteral("application/pdf")))
        return {Content::pdf, {}, {}};
    QImageReader reader(path);
    // A format no plugin reads gives the default Loaded, and so the card.
    if (!reader.canRead())
        return {};
    // A still image in an animated format, with one frame, falls through and is decoded as an
    // image; any other count, zero included, goes to a QMovie.
    if (reader.supportsAnimation() && reader.imageCount() != 1)
        return {Content::animation, {}, {}};
    // Applies the file's orientation metadata, so photos show upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // A decode that fails, or that passes the allocation limit set in the constructor, gives a
    // null image and the card.
    if (image.isNull())
        return {};
    return {Content::image, {}, std::move(image)};
}

void EntryPreviewView::showLoaded(const KLVArchiveNode &node, const QString &path, Loaded loaded)
{
    switch (loaded.content) {
    case Content::text:
        textPage()->setPlainText(loaded.text);
        setContent(Content::text, m_text);
        break;
    case Content::image:
        // The full-size image is kept so each resize scales from it, not from a pixmap that has
        // already been shrunk.
        m_fullImage = std::move(loaded.image);
        // setContent comes before fitImage, which chooses what to fit by m_content.
        setContent(Content::image, m_image);
        fitImage();
        break;
    case Content::animation:
        // The movie reads the file again on the main thread; load only chose the kind. Its parent
        // is the view, and clear deletes it.
        m_movie = new QMovie(path, QByteArray(), this);
        if (!m_movie->isValid()) {
            showCard(node);
            break;
        }
        // Decoding frame 0 gives the natural size that fitImage needs before playback starts.
        m_movie->jumpToFrame(0);
        m_naturalSize = m_movie->currentImage().size();
        m_image->setMovie(m_movie);
        setContent(Content::animation, m_image);
        fitImage();
        m_movie->start();
        break;
    case Content::drawing:
        drawing()->load(path);
        // drawing() has just made m_drawing if it was missing, so the pointer is set here.
        if (!m_drawing->renderer()->isValid()) {
            showCard(node);
            break;
        }
        setContent(Content::drawing, m_drawingPage);
        fitImage();
        break;
    case Content::pdf:
        if (pdfDocument()->load(path) != QPdfDocument::Error::None) {
            showCard(node);
            break;
        }
        setContent(Content::pdf, m_pdf);
        break;
    case Content::none:
    case Content::card:
        showCard(node);
        break;
    }
    // Emitted once for each accepted result, card fallbacks included.
    emit contentShown(m_content);
}

void EntryPreviewView::showCard(const KLVArchiveNode &node)
{
    const EntryKindCache::Kind &kind = m_kinds.kindOf(node);
    m_cardIcon->setPixmap(kind.icon.pixmap(128, 128));
    m_cardName->setText(node.name().value_or(QString()));
    m_cardKind->setText(kind.text);
    // A negative size means the size is unknown and shows as "--".
    m_cardSize->setText(node.size() < 0 ? QStringLiteral("--") : formatFileSize(quint64(node.size())));
    m_cardDate->_date = node.modifyDate();
    m_cardDate->updateText();
    setContent(Content::card, m_card);
}

void EntryPreviewView::setContent(Content content, QWidget *page)
{
    // m_content is what content() returns and what fitImage switches on.
    m_content = content;
    m_pages->setCurrentWidget(page);
}

void EntryPreviewView::fitImage()
{
    // The image label fills the view, so the view's rect is its area; the drawing is fitted to its
    // page's rect instead.
    const QRect area = rect();
    switch (m_content) {
    case Content::image:
        if (!m_fullImage.isNull()) {
            // mayGrow false: a small image keeps its pixel size and a large one shrinks to fit.
            const QSize size = fittedRect(m_fullImage.size(), area, false).size();
            m_image->setPixmap(
                QPixmap::fromImage(m_fullImage.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
        break;
    case Content::animation:
        // The movie then decodes each frame at the fitted size.
        m_movie->setScaledSize(fittedRect(m_naturalSize, area, false).size());
        break;
    case Content::drawing:
        // mayGrow true: a drawing scales up or down to fill its page.
        m_drawing->setGeometry(fittedRect(m_drawing->renderer()->defaultSize(), m_drawingPage->rect(), true));
        break;
    // Text, PDF, card and empty pages follow the stack's size by themselves.
    default:
        break;
    }
}

void EntryPreviewView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Refits after every size change of the pane.
    fitImage();
}
