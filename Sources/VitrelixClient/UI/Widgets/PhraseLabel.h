#pragma once

#include <QLabel>
#include <QStringList>

class QFontMetricsF;
class QTextLayout;

// A label for Chinese text that wraps between phrases: after punctuation and at spaces,
// never between two characters of a word. Qt's own line breaker may break between any two
// Han characters ("低延迟连 / 接"); here the characters of each phrase are held together
// with word joiners (U+2060) while the phrase fits on a line. A phrase wider than the line
// breaks after a particle that ends a word (的, 在, 后 …) or around a quotation, else where
// Qt would break it (never before closing or after opening punctuation), and a Latin word
// wider than the line between its letters, so the label never needs more width than a
// couple of characters. text() stays the text as given.
//
// Plain text only; the text is wrapped and aligned as alignment() says (horizontally), in
// the palette's colour for foregroundRole(). Its right button offers to copy the text.
// GUI thread.
class PhraseLabel : public QLabel {
    Q_OBJECT // so that findChildren<PhraseLabel*>() finds these and no other label

        public : explicit PhraseLabel(const QString& text = {}, QWidget* parent = nullptr);

    // `text` as it is laid out in `width` pixels of these metrics: word joiners inside the
    // phrases that fit, zero-width spaces inside Latin words that do not.
    static QString layoutText(const QString& text, const QFontMetricsF& metrics, qreal width);

    // The lines as shown at the label's present width (without the invisible characters).
    QStringList lines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out for a content width; returns the height the lines take.
    qreal layOut(QTextLayout& layout, qreal width) const;
    int textWidth() const;
};
