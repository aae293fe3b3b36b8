#include "UI/Widgets/PhraseLabel.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>
#include <vector>

namespace {

constexpr QChar kWordJoiner(0x2060);
constexpr QChar kZeroWidthSpace(0x200B);

// What goes between two neighbouring characters of the text.
enum class Gap : unsigned char {
    asQtWill, // Qt's own rule: may break between two Han characters
    join, // no break
    split, // a break allowed (inside a Latin word too wide for the line)
};

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber();
}

bool isHan(QChar c)
{
    return c.script() == QChar::Script_Han;
}

// Characters after which a Chinese word almost always ends: a phrase too long for the line
// breaks there first.
bool endsAWord(QChar c)
{
    static const QString kParticles = QStringLiteral("的了后在但并或和与时");
    return kParticles.contains(c);
}

bool opens(QChar c)
{
    return c.category() == QChar::Punctuation_Open || c.category() == QChar::Punctuation_InitialQuote;
}

bool closes(QChar c)
{
    return c.category() == QChar::Punctuation_Close || c.category() == QChar::Punctuation_FinalQuote;
}

// The text with what each gap says put in; `origin` gets, for each character of the result,
// the index of the character of `text` it stands at.
QString withGaps(const QString& text, const std::vector<Gap>& gaps, std::vector<qsizetype>& origin)
{
    QString result;
    result.reserve(text.size() * 2);
    origin.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        result += text.at(i);
        origin.push_back(i);
        if (std::size_t(i) < gaps.size() && gaps[i] != Gap::asQtWill) {
            result += gaps[i] == Gap::join ? kWordJoiner : kZeroWidthSpace;
            origin.push_back(i);
        }
    }
    return result;
}

// Calls `tooWide(first, last)` with the range of `text` characters of each piece between
// two line-break opportunities of the laid-out text that is wider than `width`.
template <typename F>
void forEachPieceWiderThan(
    const QString& text, const std::vector<Gap>& gaps, const QFontMetricsF& metrics, qreal width, F tooWide)
{
    std::vector<qsizetype> origin;
    const QString laidOut = withGaps(text, gaps, origin);
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, laidOut);
    qsizetype start = 0;
    while (start < laidOut.size()) {
        qsizetype end = breaks.toNextBoundary();
        if (end <= start) {
            end = laidOut.size();
        }
        // Spaces at the end of a line hang past its edge.
        QString piece = laidOut.mid(start, end - start);
        while (!piece.isEmpty() && piece.back().isSpace()) {
            piece.chop(1);
        }
        if (metrics.horizontalAdvance(piece) > width) {
            tooWide(origin[start], origin[end - 1]);
        }
        start = end;
    }
}

} // namespace

PhraseLabel::PhraseLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Selecting would need QLabel's own text layout; the right button copies the text instead.
    auto* copy = new QAction(QStringLiteral("复制"), this);
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(this->text()); });
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString PhraseLabel::layoutText(const QString& text, const QFontMetricsF& metrics, qreal width)
{
    if (text.size() < 2) {
        return text;
    }
    std::vector<Gap> gaps(std::size_t(text.size() - 1), Gap::asQtWill);
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const QChar a = text.at(i);
        const QChar b = text.at(i + 1);
        if (isWordCharacter(a) && isWordCharacter(b) && (isHan(a) || isHan(b))) {
            gaps[i] = Gap::join;
        }
    }
    // A phrase wider than the line breaks after a particle that ends a word ("显示在 / 这个窗口内"),
    // and before a quotation or bracket or after its end ("直接点 / “低延迟连接”").
    forEachPieceWiderThan(text, gaps, metrics, width, [&](qsizetype first, qsizetype last) {
        for (qsizetype i = first; i < last; ++i) {
            const QChar a = text.at(i);
            const QChar b = text.at(i + 1);
            if (gaps[i] == Gap::join && endsAWord(a) && isHan(b)) {
                gaps[i] = Gap::asQtWill;
            } else if ((isWordCharacter(a) && opens(b)) || (closes(a) && isWordCharacter(b))) {
                gaps[i] = Gap::split;
            }
        }
    });
    // and, still too wide, where Qt would break it.
    forEachPieceWiderThan(text, gaps, metrics, width, [&](qsizetype first, qsizetype last) {
        for (qsizetype i = first; i < last; ++i) {
            if (gaps[i] == Gap::join) {
                gaps[i] = Gap::asQtWill;
            }
        }
    });
    // What is still wider (a Latin word, a long address) may break between its letters.
    forEachPieceWiderThan(text, gaps, metrics, width, [&](qsizetype first, qsizetype last) {
        for (qsizetype i = first; i < last; ++i) {
            if (isWordCharacter(text.at(i)) && isWordCharacter(text.at(i + 1))) {
                gaps[i] = Gap::split;
            }
        }
    });
    std::vector<qsizetype> origin;
    return withGaps(text, gaps, origin);
}

qreal PhraseLabel::layOut(QTextLayout& layout, qreal width) const
{
    const QFontMetricsF metrics(font());
    QString shown = text();
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setFont(font());
    layout.setText(layoutText(shown, metrics, width));
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WordWrap);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    const qreal leading = std::max<qreal>(0, metrics.leading());
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.lineNumber() > 0) {
            height += leading;
        }
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int PhraseLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    QTextLayout layout;
    const qreal height = layOut(layout, std::max(1, width - margins.left() - margins.right()));
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

int PhraseLabel::textWidth() const
{
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    }
    return int(std::ceil(widest));
}

QSize PhraseLabel::sizeHint() const
{
    const QMargins margins = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    const int width = std::min(textWidth() + margins.left() + margins.right(), maximumWidth());
    return QSize(width, heightForWidth(width));
}

QSize PhraseLabel::minimumSizeHint() const
{
    // Two characters: a phrase breaks between any two of them when it must.
    const QMargins margins = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    const QFontMetricsF metrics(font());
    return QSize(
        int(std::ceil(metrics.horizontalAdvance(QStringLiteral("中。")))) + margins.left() + margins.right(),
        int(std::ceil(metrics.height())) + margins.top() + margins.bottom());
}

QStringList PhraseLabel::lines() const
{
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextLayout layout;
    layOut(layout, std::max(1, area.width()));
    const QString laidOut = layout.text();
    QStringList result;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        QString shown = laidOut.mid(line.textStart(), line.textLength());
        shown.remove(kWordJoiner);
        shown.remove(kZeroWidthSpace);
        shown.remove(QChar::LineSeparator);
        result.append(shown);
    }
    return result;
}

void PhraseLabel::paintEvent(QPaintEvent*)
{
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextLayout layout;
    const qreal height = layOut(layout, std::max(1, area.width()));
    qreal top = area.top();
    if (alignment() & Qt::AlignVCenter) {
        top += (area.height() - height) / 2;
    } else if (alignment() & Qt::AlignBottom) {
        top += area.height() - height;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top));
}
