/*
 * Shows the form that takes a pairing code and hands it to the model, or a USB problem in place of
 * the form. What the widgets show is derived in refresh from row_, working_ and the digits in the
 * field, so code that changes one of these calls refresh afterwards. Typing passes through
 * cleanCode before it counts; Return and the button both end in pairNow, which sets working_ until
 * the model's callback clears it. Colours are baked into the style sheet and the icon, so a
 * palette change rebuilds both.
 */
#include "desktop/views/pair_view.h"

#include "desktop/views/icons.h"
#include "desktop/views/view_parts.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zorbits::desktop {

namespace {
// A USB problem hides the form just while USB is the sole way in: over Wi-Fi the phone can still
// be paired.
bool reachable(const PhoneRow& row) { return !row.usbProblem || row.onWiFi; }
}  // namespace

QString PairView::cleanCode(const QString& typed) {
    QString digits;
    QString withoutSpace;
    for (const QChar c : typed) {
        // Digits after the sixth are dropped here but still reach withoutSpace, so "1234567" fails
        // the comparison below and becomes "123456". For "123 456" both strings match and the
        // length is 7, so it is returned with its space.
        if (c.isDigit() && digits.size() < 6) digits += c;
        if (!c.isSpace()) withoutSpace += c;
    }
    if (withoutSpace == digits && typed.size() < 8) return typed;
    return digits;
}

// form_ is the parent of the field, the error, the button and the status line, so it has to be
// declared before them: members are initialised in declaration order.
PairView::PairView(AppModel& model, PhoneRow row, QWidget* parent)
    : QWidget(parent),
      model_(model),
      row_(std::move(row)),
      icon_(new QLabel(this)),
      title_(new QLabel(this)),
      form_(new QWidget(this)),
      problem_(new WrappingLabel({}, 380, this)),
      code_(new QLineEdit(form_)),
      error_(new WrappingLabel({}, 380, form_)),
      pair_(new QPushButton(form_)),
      spinner_(new Spinner(16, pair_)),
      status_(new WrappingLabel({}, 360, form_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(18);
    layout->addStretch(1);
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(sizedFont(font(), 20, QFont::DemiBold));
    layout->addWidget(title_);

    auto* formLayout = new QVBoxLayout(form_);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(18);
    auto* instructions =
        new WrappingLabel("On the phone, open Zorbits! and tap Pair with Mac. Then type the 6-digit code it shows.", 360, form_);
    setTone(instructions, Tone::secondary);
    formLayout->addWidget(instructions, 0, Qt::AlignHCenter);

    code_->setPlaceholderText("000000");
    code_->setAccessibleName("Pairing code");
    code_->setAlignment(Qt::AlignCenter);
    QFont codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    codeFont.setPixelSize(static_cast<int>(28 * fontScale(font()) + 0.5));
    codeFont.setWeight(QFont::Medium);
    code_->setFont(codeFont);
    // 200 points at the design's size; wider when the digits are.
    code_->setFixedWidth(std::max(static_cast<int>(200 * fontScale(font())),
                                  QFontMetrics(codeFont).horizontalAdvance(QStringLiteral("000 000")) + 48));
    // No length limit: a pasted sentence ("Your pairing code is 123456") reaches the
    // cleaning whole, which keeps its first six digits.
    code_->setInputMethodHints(Qt::ImhDigitsOnly);
    styleCodeField();
    formLayout->addWidget(code_, 0, Qt::AlignHCenter);

    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTone(error_, Tone::orange);
    error_->hide();
    formLayout->addWidget(error_, 0, Qt::AlignHCenter);

    pair_->setText("Pair");
    pair_->setAccessibleName("Pair");
    pair_->setDefault(true);
    pair_->setMinimumSize(96, 32);
    spinner_->hide();
    formLayout->addWidget(pair_, 0, Qt::AlignHCenter);

    status_->setFont(captionFont(font()));
    setTone(status_, Tone::tertiary);
    formLayout->addWidget(status_, 0, Qt::AlignHCenter);
    layout->addWidget(form_);

    setTone(problem_, Tone::secondary);
    layout->addWidget(problem_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(code_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (cleaning_) return;
        const QString cleaned = cleanCode(text);
        if (cleaned != text) {
            // setText emits textChanged at once; the flag keeps that nested signal from cleaning
            // and refreshing a second time.
            cleaning_ = true;
            code_->setText(cleaned);
            cleaning_ = false;
        }
        refresh();
    });
    connect(code_, &QLineEdit::returnPressed, this, &PairView::pairNow);
    connect(pair_, &QPushButton::clicked, this, &PairView::pairNow);
    refresh();
}

void PairView::setRow(const PhoneRow& row) {
    if (row == row_) return;
    row_ = row;
    refresh();
}

int PairView::digitCount() const {
    int n = 0;
    // Counted rather than taken from the length, as the field may hold "123 456": 7 characters, 6
    // digits.
    for (const QChar c : code_->text())
        if (c.isDigit()) ++n;
    return n;
}

void PairView::refresh() {
    icon_->setPixmap(glyphPixmap(Glyph::lockPhone, 56, colors::accent(palette()), devicePixelRatioF()));
    title_->setText("Pair with " + qs(row_.name));
    const bool canReach = reachable(row_);
    form_->setVisible(canReach);
    problem_->setVisible(!canReach);
    problem_->setText(row_.usbProblem ? qs(*row_.usbProblem) : QString());
    status_->setText(qs(app::statusText(row_)) + ". You only need a code the first time.");
    pair_->setEnabled(digitCount() == 6 && !working_ && app::connected(row_));
    // The text gives way to the spinner, which is centred by hand because no layout holds it: in a
    // button 96 wide, a spinner 16 wide sits at x = 40.
    pair_->setText(working_ ? QString() : "Pair");
    spinner_->setVisible(working_);
    spinner_->move((pair_->width() - spinner_->width()) / 2, (pair_->height() - spinner_->height()) / 2);
    code_->setReadOnly(working_);
}

void PairView::pairNow() {
    // Return in the field gets here even while the button is disabled, so the button's conditions
    // are tested again.
    if (digitCount() != 6 || working_ || !app::connected(row_)) return;
    working_ = true;
    error_->hide();
    error_->clear();
    refresh();
    model_.pair(row_, code_->text().toStdString(), this, [this](std::optional<std::string> failure) {
        working_ = false;
        if (failure) {
            error_->setText(qs(*failure));
            error_->show();
            // working_ is already false here, so the refresh that clearing sets off leaves the
            // field writable.
            code_->clear();
        }
        refresh();
        if (failure) code_->setFocus();
    });
}

void PairView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The focus waits for the event loop's next turn, after the show is done; with code_ as the
    // context, the call is dropped if the field is gone.
    QTimer::singleShot(0, code_, [this] {
        if (form_->isVisible()) code_->setFocus(Qt::OtherFocusReason);
    });
}

void PairView::styleCodeField() {
    const QPalette& pal = palette();
    QColor border = colors::secondary(pal);
    border.setAlphaF(0.35f);
    // Focus thickens the border by 1px and takes 1px off the padding (1 + 8 = 2 + 7 and 1 + 4 = 2
    // + 3), so the digits don't shift.
    code_->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                                 " padding: 8px 4px; }"
                                 "QLineEdit:focus { border: 2px solid %4; padding: 7px 3px; }")
                             .arg(pal.color(QPalette::Base).name(), pal.color(QPalette::Text).name(),
                                  border.name(QColor::HexArgb), colors::accent(pal).name()));
}

void PairView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        styleCodeField();
        refresh();
    }
    QWidget::changeEvent(event);
}

}  // namespace zorbits::desktop
