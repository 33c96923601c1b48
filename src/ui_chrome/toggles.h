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
    std::map<bool, QPixmap> _photos;  // keyed by the on-state
    ImageCanvas* box = nullptr;
    QLabel* lbl = nullptr;

    void _paint();
    void _toggle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class RoundRadio : public QWidget {
    Q_OBJECT
public:
    RoundRadio(QWidget* parent, QString text, StringVar* variable, QString value);
    ~RoundRadio() override;

    // Every radio alive, of every group, in order of creation.
    static std::vector<RoundRadio*> _live;

    StringVar* var;
    QString value;
    std::map<bool, QPixmap> _photos;  // keyed by the on-state
    ImageCanvas* box = nullptr;
    QLabel* lbl = nullptr;

    void _paint();
    void _pick();
    static void _forget(RoundRadio* radio);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ui_chrome
