#pragma once
// String and boolean variables with change notification, shared between a control and its
// owner. Every write notifies, even one that stores the value already held: controls rely on it
// to repaint.

#include <QObject>
#include <QString>

namespace ui_chrome {

class StringVar : public QObject {
    Q_OBJECT
  public:
    explicit StringVar(QString value = {}, QObject* parent = nullptr);
    const QString& get() const { return value_; }
    void set(const QString& value);

  signals:
    void changed();

  private:
    QString value_;
};

class BoolVar : public QObject {
    Q_OBJECT
  public:
    explicit BoolVar(bool value = false, QObject* parent = nullptr);
    bool get() const { return value_; }
    void set(bool value);

  signals:
    void changed();

  private:
    bool value_;
};

}  // namespace ui_chrome
