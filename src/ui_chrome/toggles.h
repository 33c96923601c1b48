#pragma once
// RoundCheck and RoundRadio: a 26 x 26 drawn box with a label beside it. Their only output is the
// shared variable.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "ui_chrome/variables.h"

class QLabel;

namespace ui_chrome {

class ImageCanvas;

class RoundCheck : public QWidget {
    Q_OBJECT
public:
    RoundCheck(QWidget* parent, QString text, BoolVar* variable, bool enabled = true);

    BoolVar* var;
    bool enabled;
    ImageCanvas* box = nullptr;
    QLabel* lbl = nullptr;

    // The faces rendered so far, keyed by the on-state.
    const std::map<bool, QPixmap>& faces() const { return _photos; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<bool, QPixmap> _photos;  // keyed by the on-state

    void _paint();
    void _toggle();
};

class RoundRadio : public QWidget {
    Q_OBJECT
public:
    RoundRadio(QWidget* parent, QString text, StringVar* variable, QString value);
    ~RoundRadio() override;

    // Every radio alive, of every group, in order of creation.
    static const std::vector<RoundRadio*>& live() { return _live; }

    StringVar* var;
    QString value;
    ImageCanvas* box = nullptr;
    QLabel* lbl = nullptr;

    // What a press on the box or the label does: sets the variable to this radio's value and
    // repaints every radio.
    void pick();
    // The faces rendered so far, keyed by the on-state.
    const std::map<bool, QPixmap>& faces() const { return _photos; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static std::vector<RoundRadio*> _live;

    std::map<bool, QPixmap> _photos;  // keyed by the on-state

    void _paint();
    static void _forget(RoundRadio* radio);
};

}  // namespace ui_chrome
