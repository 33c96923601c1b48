#pragma once
// RoundedCard: a rounded, outlined panel drawn behind a content area `body`. The face is
// redrawn 12 ms after the last of a burst of size changes, and only when the size really
// changed; `body` keeps an inset of max(10, radius // 2) on every side.
//
// Of a face whose inside (under `body`) is the plain fill, only the frame around it is kept
// (the four edge strips) and the inside is painted with the fill: a large card's whole face
// is over a megabyte, its frame a few tens of kilobytes, and the screen shows the same pixels.

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <array>

#include "ui_chrome/palette.h"

class QTimer;

namespace ui_chrome {

class ImageCanvas;

class RoundedCard : public QWidget {
    Q_OBJECT
  public:
    explicit RoundedCard(QWidget* parent, int radius = 16, QString fill = PANEL,
                         QString outline = LINE);

    // The content area; callers give it their own layout.
    QWidget* body = nullptr;

    // The inset of `body` for a radius.
    static int inset_for(int radius) { return radius / 2 > 10 ? radius / 2 : 10; }

    ImageCanvas* canvas = nullptr;  // covers the whole card, shows the face

    // The face's state: `body` has been placed by a redraw; a redraw is pending; the size last
    // drawn.
    bool placed() const { return placed_; }
    bool drawing_pending() const { return job_ != nullptr; }
    QSize drawn_size() const { return last_; }
    // The whole face, when its inside is not the plain fill (else null), and else the strips
    // top, bottom, left, right of its frame.
    const QPixmap& face() const { return photo_; }
    const std::array<QPixmap, 4>& edges() const { return edges_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Look and state.
    int radius_;
    QString fill_;
    QString outline_;
    QPixmap photo_;                 // the whole face, when its inside is not the plain fill
    std::array<QPixmap, 4> edges_;  // else the strips top, bottom, left, right of the frame
    QSize last_{0, 0};              // the size last drawn
    QTimer* job_ = nullptr;         // the pending redraw, if any
    bool placed_ = false;           // body has been placed by a redraw

    void _schedule();
    void _redraw();
};

}  // namespace ui_chrome
