#pragma once
// RoundCheck and RoundRadio: a 26 x 26 drawn box with a label beside it. Their only output is the
// shared variable; their checked state (QAbstractButton's) shows it, and a click changes the
// variable, not the state.
//
// Keys, as platform dialogs have them: an enabled check is a Tab stop that Space toggles; the
// radios on one variable are one group and one Tab stop (the chosen radio, else the group's
// first), arrow keys move the choice within the group and Space picks the focused radio. A
// click focuses neither; one that the focus reached by key shows a ring around its box.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"

class QLabel;

namespace ui_chrome {

class ImageCanvas;

class RoundCheck : public DrawnControl {
    Q_OBJECT
  public:
    RoundCheck(QWidget* parent, QString text, BoolVar* variable, bool enabled = true);

    BoolVar* var;
    bool enabled;
    ImageCanvas* box = nullptr;
    QLabel* lbl = nullptr;

    // The faces rendered so far, keyed by the on-state.
    const std::map<bool, QPixmap>& faces() const { return photos_; }

    QAccessible::Role accessible_role() const override { return QAccessible::CheckBox; }
    bool operable() const override { return enabled; }

  protected:
    // A click toggles the variable (when enabled).
    void nextCheckState() override;
    bool activates(const QKeyEvent* event) const override;
    void paintEvent(QPaintEvent* event) override;
    void show_focus_ring() override;

  private:
    std::map<bool, QPixmap> photos_;  // keyed by the on-state

    void _paint();
};

class RoundRadio : public DrawnControl {
    Q_OBJECT
  public:
    RoundRadio(QWidget* parent, QString text, StringVar* variable, QString value);
    ~RoundRadio() override;

    // Every radio alive, of every group, in order of creation.
    static const std::vector<RoundRadio*>& live() { return live_; }

    StringVar* var;
    QString value;
    ImageCanvas* box = nullptr;
    QLabel* lbl = nullptr;

    // What a click on the box or the label does: sets the variable to this radio's value and
    // repaints every radio.
    void pick();
    // The faces rendered so far, keyed by the on-state.
    const std::map<bool, QPixmap>& faces() const { return photos_; }
    // The live radios on the same variable, in order of creation (this one among them).
    std::vector<RoundRadio*> group() const;

    QAccessible::Role accessible_role() const override { return QAccessible::RadioButton; }

  protected:
    void nextCheckState() override { pick(); }
    bool activates(const QKeyEvent* event) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void show_focus_ring() override;

  private:
    static std::vector<RoundRadio*> live_;

    std::map<bool, QPixmap> photos_;  // keyed by the on-state

    bool _on() const { return var && var->get() == value; }
    void _paint();
    static void _forget(RoundRadio* radio);
    // Gives the group's Tab stop to its chosen radio, else to its first.
    static void _place_stop(StringVar* var);
    static std::vector<RoundRadio*> _group_of(const StringVar* var);
};

}  // namespace ui_chrome
