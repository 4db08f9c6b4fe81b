/*
 * Provides the window that edits one range of IPv4 or IPv6 addresses, and the two input fields it
 * is built from. The IPv4 field relies on a validator and reads missing parts as 0; the IPv6 field
 * filters keys, checks a paste as a whole and may hold an incomplete address during typing. The
 * family given to the window's constructor fixes the type of both fields, and the later casts
 * depend on it. On OK, accept refuses an empty end first and a reversed range second, so Range is
 * best read after the window was accepted.
 */
#include "shell/ManageIPEdit.h"

#include "core/Exceptions.h"
#include "core/Translation.h"
#include "shell/UserPrompts.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <array>

namespace {

constexpr const char* Unit = "ManageIPEdit";

// The longest text of a whole IPv6 address, eight groups of four digits.
constexpr int MaxIPv6Text = 39;

bool IsAsciiDigit(QChar C)
{
    // QChar::isDigit would also take the digits of other scripts.
    return C.unicode() >= u'0' && C.unicode() <= u'9';
}

bool IsIPv6Character(QChar C)
{
    const char16_t U = C.unicode();
    // The dot is not among them, so an IPv6 address with a dotted IPv4 tail can be neither typed
    // nor pasted.
    return IsAsciiDigit(C) || (U >= u'a' && U <= u'f') || (U >= u'A' && U <= u'F') || U == u':';
}

// The four parts of dotted text, each 0 when left empty.
std::array<std::uint32_t, 4> Parts(const QString& Text)
{
    // Parts that are missing, empty or unreadable count as 0, and larger ones are capped at 255:
    // "10..5" gives 10, 0, 5, 0.
    std::array<std::uint32_t, 4> Result{};
    const QStringList Items = Text.split(QLatin1Char('.'));
    for (qsizetype I = 0; I < std::min<qsizetype>(Items.size(), 4); ++I)
        Result[static_cast<size_t>(I)] = std::min(Items[I].toUInt(), 255u);
    return Result;
}

QString DottedText(const std::array<std::uint32_t, 4>& Parts)
{
    return QStringLiteral("%1.%2.%3.%4").arg(Parts[0]).arg(Parts[1]).arg(Parts[2]).arg(Parts[3]);
}

// Dotted decimal as it is typed: up to four parts of up to three digits, each
// at most 255. Blanks (around a pasted address) are dropped.
class TIPv4Validator final : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& Input, int& Pos) const override
    {
        for (qsizetype I = Input.size() - 1; I >= 0; --I)
            if (Input[I].isSpace()) {
                Input.remove(I, 1);
                if (I < Pos)
                    --Pos;
            }
        if (Input.isEmpty())
            return Acceptable;
        const QStringList Items = Input.split(QLatin1Char('.'));
        if (Items.size() > 4)
            return Invalid;
        bool Whole = Items.size() == 4;
        for (const QString& Item : Items) {
            if (Item.size() > 3 || !std::all_of(Item.begin(), Item.end(), IsAsciiDigit))
                return Invalid;
            if (Item.isEmpty())
                Whole = false;
            else if (Item.toUInt() > 255)
                return Invalid;
        }
        return Whole ? Acceptable : Intermediate;
    }

    // Leaving the field with parts missing: they are shown as the 0 they read as.
    void fixup(QString& Input) const override
    {
        if (!Input.isEmpty())
            Input = DottedText(Parts(Input));
    }
};

int TextWidth(const QWidget& Widget, const char* Sample)
{
    // Room for the frame and the text margins around the longest text.
    return Widget.fontMetrics().horizontalAdvance(QString::fromLatin1(Sample)) + 16;
}

} // namespace

// ---- TIPv4Edit

TIPv4Edit::TIPv4Edit(QWidget* Parent) : QLineEdit(Parent)
{
    setValidator(new TIPv4Validator(this));
    setMinimumWidth(std::max(120, TextWidth(*this, "255.255.255.255")));
}

std::uint32_t TIPv4Edit::Value() const
{
    const std::array<std::uint32_t, 4> P = Parts(text());
    return P[0] << 24 | P[1] << 16 | P[2] << 8 | P[3];
}

void TIPv4Edit::SetValue(std::uint32_t HostOrder)
{
    setText(DottedText(
        {HostOrder >> 24, HostOrder >> 16 & 0xFF, HostOrder >> 8 & 0xFF, HostOrder & 0xFF}));
}

// ---- TIPv6Edit

TIPv6Edit::TIPv6Edit(QWidget* Parent) : QLineEdit(Parent)
{
    // The keys are filtered below; this also holds for text that comes by
    // other ways (an input method).
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f:]*")), this));
    setMaxLength(MaxIPv6Text);
    // A drop would insert text without the whole-address check that Paste makes.
    setAcceptDrops(false);
    setMinimumWidth(std::max(120, TextWidth(*this, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")));
}

TIPAddr TIPv6Edit::Value() const
{
    const QString Text = text();
    // Text without a colon, an empty field included, gives the zero address and is not parsed.
    // IsValid tells whether the text really is an address, so IsEmptyEnd asks it first.
    return Text.contains(QLatin1Char(':')) ? ParseAddress(Text) : TIPAddr(TIn6_addr{});
}

void TIPv6Edit::SetValue(const TIPAddr& Address)
{
    Assert(Address.Ver == atIPv6, Unit, QStringLiteral("IPv6 address expected"));
    setText(AddressToText(Address));
}

bool TIPv6Edit::IsValid() const
{
    TIn6_addr Address;
    return text().contains(QLatin1Char(':')) && ParseIPv6Groups(text(), Address);
}

void TIPv6Edit::Paste(QClipboard::Mode Mode)
{
    if (isReadOnly())
        return;
    const QString Raw = QGuiApplication::clipboard()->text(Mode);
    // A long text cannot be an address once trimmed of a few blanks either;
    // it is not split apart to find out.
    const QString Text = Raw.size() <= 4 * MaxIPv6Text ? Raw.trimmed() : QString();
    TIn6_addr Address;
    // Text too long from the start has become empty above and fails the colon test. The length is
    // checked here because the field would cut a longer text at its maximum length.
    if (Text.size() > MaxIPv6Text || !Text.contains(QLatin1Char(':')) ||
        !std::all_of(Text.begin(), Text.end(), IsIPv6Character) ||
        !ParseIPv6Groups(Text, Address)) {
        Refuse();
        return;
    }
    // The address stands whole in the field: added to other text it would
    // be no address.
    selectAll();
    // insert replaces the selection and can be undone, whereas setText would clear the undo
    // history.
    insert(Text);
}

QMenu* TIPv6Edit::CreateContextMenu()
{
    QMenu* Menu = createStandardContextMenu();
    // The menu's paste is QLineEdit's own; it is found by its name where Qt
    // gives one, else by Qt's text for it ("&Paste", then the key).
    const QString PasteText = QLineEdit::tr("&Paste");
    for (QAction* Action : Menu->actions())
        if (Action->objectName() == QLatin1String("edit-paste") ||
            Action->text().section(QLatin1Char('\t'), 0, 0) == PasteText) {
            Action->setObjectName(QStringLiteral("edit-paste"));
            // Without this, QLineEdit's own paste would run as well and insert the text without
            // the address check.
            disconnect(Action, &QAction::triggered, nullptr, nullptr);
            connect(Action, &QAction::triggered, this, [this] { Paste(); });
        }
    return Menu;
}

void TIPv6Edit::keyPressEvent(QKeyEvent* Event)
{
    // Tested first, since the paste shortcut carries a modifier and would otherwise reach
    // QLineEdit's own paste.
    if (Event->matches(QKeySequence::Paste)) {
        Paste();
        Event->accept();
        return;
    }
    const QString Text = Event->text();
    // Shift is not among these modifiers, so capital letters are checked too. Keys whose text is
    // not printable go on to QLineEdit: "g" is refused, while "A" and Backspace pass.
    const bool Typed =
        (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
        Qt::NoModifier;
    if (Typed && !Text.isEmpty() &&
        std::all_of(Text.begin(), Text.end(), [](QChar C) { return C.isPrint(); }) &&
        !std::all_of(Text.begin(), Text.end(), IsIPv6Character)) {
        Refuse();
        Event->accept();
        return;
    }
    QLineEdit::keyPressEvent(Event);
}

void TIPv6Edit::contextMenuEvent(QContextMenuEvent* Event)
{
    QMenu* Menu = CreateContextMenu();
    // popup returns at once, so the menu has to delete itself when it closes.
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    Menu->popup(Event->globalPos());
}

void TIPv6Edit::mouseReleaseEvent(QMouseEvent* Event)
{
    // The middle button pastes the selection on X11; the same rule holds.
    if (Event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        Paste(QClipboard::Selection);
        Event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(Event);
}

void TIPv6Edit::Refuse()
{
    QApplication::beep();
    Q_EMIT Refused();
}

// ---- TManageIPEditForm

TManageIPEditForm::TManageIPEditForm(TAddrType Family, QWidget* Parent)
    : QDialog(Parent), FFamily(Family)
{
    Assert(Family == atIPv4 || Family == atIPv6, Unit, QStringLiteral("unknown address family"));
    setObjectName(QStringLiteral("TManageIPEditForm"));
    setWindowTitle(Tr("Add/Edit"));

    const auto NewEdit = [Family](const char* Name) -> QLineEdit* {
        QLineEdit* Edit = Family == atIPv4 ? static_cast<QLineEdit*>(new TIPv4Edit)
                                           : static_cast<QLineEdit*>(new TIPv6Edit);
        Edit->setObjectName(QString::fromLatin1(Name));
        return Edit;
    };
    FFrom = NewEdit("edtFrom");
    FTo = NewEdit("edtTo");
    // The field has beeped already; its signal is passed on as the window's own, without a second
    // beep.
    if (Family == atIPv6)
        for (QLineEdit* Edit : {FFrom, FTo})
            connect(static_cast<TIPv6Edit*>(Edit), &TIPv6Edit::Refused, this,
                    &TManageIPEditForm::Refused);

    auto* Group = new QGroupBox(Tr("IP Address Range"));
    Group->setObjectName(QStringLiteral("grpRange"));
    auto* GroupLayout = new QVBoxLayout(Group);
    auto* FromLabel = new QLabel(Tr("IP Address From"));
    FromLabel->setBuddy(FFrom);
    auto* ToLabel = new QLabel(Tr("IP Address To"));
    ToLabel->setBuddy(FTo);
    GroupLayout->addWidget(FromLabel);
    GroupLayout->addWidget(FFrom);
    GroupLayout->addSpacing(4);
    GroupLayout->addWidget(ToLabel);
    GroupLayout->addWidget(FTo);

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* Ok = Buttons->button(QDialogButtonBox::Ok);
    Ok->setText(Tr("OK"));
    Ok->setDefault(true);
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TManageIPEditForm::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TManageIPEditForm::reject);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Group);
    Layout->addWidget(Buttons);
    Layout->setSizeConstraint(QLayout::SetFixedSize);
    FFrom->setFocus();
}

void TManageIPEditForm::SetRange(const TIPAddrPair& Pair)
{
    // The casts below are unchecked, and a pair of mixed families would put one end in a field of
    // the wrong kind.
    Assert(Pair.FLo.Ver == FFamily && Pair.FHi.Ver == FFamily, Unit,
           QStringLiteral("range of the other address family"));
    if (FFamily == atIPv4) {
        static_cast<TIPv4Edit*>(FFrom)->SetValue(IPv4HostOrder(Pair.FLo));
        static_cast<TIPv4Edit*>(FTo)->SetValue(IPv4HostOrder(Pair.FHi));
    } else {
        static_cast<TIPv6Edit*>(FFrom)->SetValue(Pair.FLo);
        static_cast<TIPv6Edit*>(FTo)->SetValue(Pair.FHi);
    }
}

TIPAddrPair TManageIPEditForm::Range() const
{
    return TIPAddrPair(Address(*FFrom), Address(*FTo));
}

TIPAddr TManageIPEditForm::Address(const QLineEdit& Edit) const
{
    return FFamily == atIPv4 ? static_cast<const TIPv4Edit&>(Edit).Address()
                             : static_cast<const TIPv6Edit&>(Edit).Value();
}

bool TManageIPEditForm::IsEmptyEnd(const QLineEdit& Edit) const
{
    if (FFamily == atIPv4)
        return static_cast<const TIPv4Edit&>(Edit).Value() == 0;
    // Text that is no whole address cannot be taken for one either.
    const auto& V6 = static_cast<const TIPv6Edit&>(Edit);
    // The order keeps Value from parsing text that IsValid has refused.
    return !V6.IsValid() || IsZeroAddress(V6.Value());
}

void TManageIPEditForm::accept()
{
    // From is looked at before To, and the first empty end gets the focus with its text selected.
    // The window stays open because QDialog::accept is not reached.
    for (QLineEdit* Edit : {FFrom, FTo})
        if (IsEmptyEnd(*Edit)) {
            Edit->setFocus();
            Edit->selectAll();
            Refuse();
            return;
        }
    const TIPAddrPair Pair = Range();
    if (IsLess(Pair.FHi, Pair.FLo)) {
        Tell(this, QMessageBox::Critical, Tr("Incorrect IP address range entered"));
        Refuse();
        return;
    }
    QDialog::accept();
}

void TManageIPEditForm::Refuse()
{
    QApplication::beep();
    Q_EMIT Refused();
}
