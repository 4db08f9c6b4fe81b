#pragma once

#include "core/IPUtil.h"

#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <cstdint>

class QMenu;

// An IPv4 address field: dotted decimal, at most four parts of 0 to 255, and
// nothing else can be typed. Like the four boxes of an address control, a
// part left empty reads as 0 ("10.1" is 10.1.0.0, which the field then shows
// when it loses the focus); an empty field reads as 0.0.0.0.
class TIPv4Edit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TIPv4Edit)

public:
    explicit TIPv4Edit(QWidget* Parent = nullptr);

    // The address as a 32-bit host-order number (10.0.0.1 is 0x0A000001).
    std::uint32_t Value() const;
    void SetValue(std::uint32_t HostOrder);
    TIPAddr Address() const { return IPv4FromHostOrder(Value()); }
};

// An IPv6 address field. Only 0 to 9, A to F, a to f and ":" can be typed:
// any other character beeps and is dropped. A paste (keys, menu or middle
// button) takes the clipboard's trimmed text in place of the field's only
// when it is a whole IPv6 address, and beeps otherwise.
class TIPv6Edit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TIPv6Edit)

public:
    explicit TIPv6Edit(QWidget* Parent = nullptr);

    // ParseAddress of the text; :: when the text has no ":" (empty included).
    TIPAddr Value() const;
    void SetValue(const TIPAddr& Address);
    // Whether the text is a whole IPv6 address.
    bool IsValid() const;

    void Paste(QClipboard::Mode Mode = QClipboard::Clipboard);
    // The right-click menu, its paste going through Paste.
    QMenu* CreateContextMenu();

Q_SIGNALS:
    // A key or a paste was refused (the field beeped).
    void Refused();

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    void Refuse();
};

// "Add/Edit": the two ends of one range, both of the family the window was
// made for. OK keeps the window open, with a beep, while an end is empty
// (IPv4 0.0.0.0, IPv6 ::; also IPv6 text that is not a whole address), and
// says "Incorrect IP address range entered" when To lies below From.
//
// The fields are "edtFrom" and "edtTo" (TIPv4Edit or TIPv6Edit), in the
// group "grpRange".
class TManageIPEditForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TManageIPEditForm)

public:
    explicit TManageIPEditForm(TAddrType Family, QWidget* Parent = nullptr);

    TAddrType Family() const { return FFamily; }
    // The ends shown; a pair of the other family is an assertion failure.
    void SetRange(const TIPAddrPair& Pair);
    TIPAddrPair Range() const;

    QLineEdit& FromEdit() { return *FFrom; }
    QLineEdit& ToEdit() { return *FTo; }

public Q_SLOTS:
    void accept() override;

Q_SIGNALS:
    // A key, a paste or OK was refused with a beep.
    void Refused();

private:
    TIPAddr Address(const QLineEdit& Edit) const;
    bool IsEmptyEnd(const QLineEdit& Edit) const;
    void Refuse();

    TAddrType FFamily;
    QLineEdit* FFrom = nullptr; // a TIPv4Edit or a TIPv6Edit
    QLineEdit* FTo = nullptr;
};
