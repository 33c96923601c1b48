/*
 * Builds the header in one grid row: on the left a frame with the optional logo and an elided
 * title, on the right a frame with the status dot, its text and an empty account slot. show_status
 * sets the text and its colour and redraws the dot in the same colour; the dot's pixmap is held in
 * dot_photo_ between redraws. tab_stops gives the window the newest chip in the slot, or nothing.
 */
#include "launcher_ship/status/status_header.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "launcher_ship/labels.h"
#include "launcher_ship/startup.h"
#include "ui_chrome/account_chip.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {

// Strips a box layout's margins and spacing so nested frames add no space of their own, and
// returns it so it can wrap a new layout.
QBoxLayout* bare(QBoxLayout* l) {
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

}  // namespace

StatusHeader::StatusHeader(QWidget* parent, const QPixmap* logo) : QWidget(parent) {
    set_background(this, QString::fromLatin1(BG));
    auto* hgrid = new QGridLayout(this);
    hgrid->setContentsMargins(22, 14, 22, 8);
    hgrid->setSpacing(0);
    // Column 0 takes all spare width and column 1 only its size, so the right half stays against
    // the right edge.
    hgrid->setColumnStretch(0, 1);
    hgrid->setColumnStretch(1, 0);
    hgrid->setRowMinimumHeight(0, 56);

    auto* left = make_frame(this, BG);
    auto* lrow = bare(new QHBoxLayout(left));
    if (logo) {
        auto* logo_label = new QLabel(left);
        logo_label->setObjectName(QStringLiteral("logo"));
        logo_label->setPixmap(*logo);
        lrow->addWidget(logo_label);
        lrow->addSpacing(12);
    }
    // The title gives way when the header is short; the status and the chip stay whole.
    auto* title =
        make_elided_label(left, QStringLiteral("MireluneBOT"), FG, make_font(FONT_UI, 15, true));
    title->setObjectName(QStringLiteral("title"));
    lrow->addWidget(title);
    // The stretch after the title keeps the logo and title packed to the left of their frame.
    lrow->addStretch(1);
    hgrid->addWidget(left, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* right = make_frame(this, BG);
    auto* rrow = bare(new QHBoxLayout(right));
    dot_ = new ImageCanvas(right, QString::fromLatin1(BG));
    dot_->setObjectName(QStringLiteral("status_dot"));
    dot_->setFixedSize(14, 14);
    auto* dot_box = make_frame(right, BG);  // 2 px of padding above the dot
    auto* dot_col = bare(new QVBoxLayout(dot_box));
    dot_col->addSpacing(2);
    dot_col->addWidget(dot_);
    rrow->addWidget(dot_box, 0, Qt::AlignVCenter);
    rrow->addSpacing(8);
    // Shown until the first poll's result arrives; the dot below starts in the same muted colour.
    status_ = make_label(right, QStringLiteral("Searching\u2026"), MUTED, ui_font(11, true));
    status_->setObjectName(QStringLiteral("status_text"));
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rrow->addWidget(status_, 0, Qt::AlignVCenter);
    rrow->addSpacing(12);
    account_slot_ = make_frame(right, BG);
    account_slot_->setObjectName(QStringLiteral("account_slot"));
    // The slot's layout stays empty here; the account flow adds its chip to it later.
    bare(new QVBoxLayout(account_slot_));
    rrow->addWidget(account_slot_, 0, Qt::AlignVCenter);
    hgrid->addWidget(right, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    // Drawn once now so the dot is not blank before the first show_status.
    draw_dot(MUTED);
}

void StatusHeader::show_status(const QString& text, const char* colour) {
    status_->setText(text);
    set_label_colour(status_, colour);
    draw_dot(colour);
}

void StatusHeader::draw_dot(const char* colour) {
    dot_photo_ = make_dot(14, colour, BG, dot_);
    dot_->show_image(dot_photo_);
}

QList<QWidget*> StatusHeader::tab_stops() const {
    // The newest chip: a replaced one may still wait for its deletion.
    const QList<AccountChip*> chips =
        account_slot_->findChildren<AccountChip*>(Qt::FindDirectChildrenOnly);
    // Before sign-in there is no chip, so the header adds no Tab stop.
    if (chips.isEmpty()) return {};
    return {chips.last()};
}

}  // namespace launcher_ship
