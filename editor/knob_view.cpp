/*
 * Turns mouse, wheel and key events into edits of the host's amount and bypass, and draws the
 * result. An amount edit runs beginAmount, setAmount, endAmount: the first records the state
 * before, the last files an undo entry and closes the host's edit. Calls out of the view may lead
 * back into it, so flags such as editing_, closingEntry_ and applyingHistory_ stop nesting, and
 * host_ and detaching_ are tested again after many of them. An open text entry holds typed text
 * apart from the host until closeEntry commits or drops it. syncHost polls for changes made
 * elsewhere.
 */
#include "editor/knob_view.h"

#include "editor/amount_text.h"
#include "editor/knob_keys.h"
#include "support/focus_ring.h"

#include <algorithm>
#include <cmath>

namespace zel::oneknob {

namespace {

// Hit tests, rings and skin use this 262 by 221 space: paint scales it up to the view, localEvent
// brings events back into it, and the entry field alone works in view pixels.
constexpr double designWidth = 262;
constexpr double designHeight = 221;

// The focus rings, in design units: round the knob between its lit arc and
// the scale's ticks, open where the value's plate sits below it (clockwise
// from 112 degrees to 68, 90 pointing down), and round the power button
// together with its label.
constexpr double knobRingCentreX = 133, knobRingCentreY = 129, knobRingRadius = 54.25;
// The end is written one turn on to stay above the start: 112 to 428 sweeps 316 degrees and leaves
// 44 open.
constexpr double knobRingFrom = 112, knobRingTo = 68 + 360;
constexpr issue_ui::Rect powerRing{197.8, 150, 38.4, 45.9};
constexpr double powerRingRadius = 6;

// Two values count as different only when they differ as doubles and as floats.
bool differs(double a, double b) {
    // The float test lets a value that came back rounded to float pass as unchanged: 0.1 and 0.1f
    // are different doubles but the same float.
    return a != b && static_cast<float>(a) != static_cast<float>(b);
}

bool inRect(double x, double y, double rx, double ry, double rw, double rh) {
    // The left and top edges belong to the rectangle, the right and bottom ones do not.
    return x >= rx && x < rx + rw && y >= ry && y < ry + rh;
}

bool overPower(double x, double y) {
    return inRect(x, y, 194, 151, 46, 46);
}
bool overKnob(double x, double y) {
    const double dx = x - 133, dy = y - 129;
    // 2304 is 48 squared. The circle ends at y 177, above the value plate's 181, and at x 181,
    // left of the power button's 194, so the three targets do not overlap.
    return dx * dx + dy * dy <= 2304;
}
bool overValue(double x, double y) {
    return inRect(x, y, 98, 181, 70, 23);
}

// A temporary counted reference on the effect.
class Hold {
public:
    // Held across host calls so that the effect's count cannot reach zero in the middle of a
    // method if such a call drops another reference.
    explicit Hold(KnobOwner* owner) : owner_(owner) {
        if (owner_) {
            owner_->addRef();
        }
    }
    ~Hold() {
        if (owner_) {
            owner_->release();
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    KnobOwner* owner_;
};

} // namespace

std::unique_ptr<KnobView> KnobView::create(KnobPlatform& platform, double width, double height,
                                           KnobClient* host, KnobOwner* owner,
                                           const std::string& bundle) {
    std::unique_ptr<KnobView> view(new KnobView(platform, width, height, host, owner));
    view->skin_ = std::make_unique<skin::Skin>();
    // On failure the view is destroyed here, which returns the owner's reference; timer_ is still
    // false, so no timer is stopped.
    if (!view->skin_->load(bundle)) {
        return nullptr;
    }
    // 0.04 seconds makes 25 polls a second; the refusal mark is counted down in these polls too.
    platform.startTimer(0.04);
    view->timer_ = true;
    return view;
}

KnobView::KnobView(KnobPlatform& platform, double width, double height, KnobClient* host,
                   KnobOwner* owner)
    : platform_(platform), width_(width), height_(height), host_(host), owner_(owner) {
    if (owner_) {
        owner_->addRef();
    }
    // pushLimited makes room before it pushes, so the stacks stay within this capacity and do not
    // reallocate during edits.
    undoHistory_.reserve(historyLimit);
    redoHistory_.reserve(historyLimit);
}

KnobView::~KnobView() {
    if (timer_) {
        platform_.stopTimer();
        timer_ = false;
    }
    if (entry_) {
        entry_->setDelegate(nullptr);
    }
    entry_.reset();
    issueHeader_ = nullptr;
    skin_.reset();
    // The reference taken in the constructor goes back last, since the effect may end with it.
    if (owner_) {
        owner_->release();
    }
}

// ------------------------------------------------------------------ drawing

void KnobView::paint(cairo_t* cr) {
    if (!host_ || !skin_) {
        return;
    }
    cairo_save(cr);
    cairo_scale(cr, width_ / designWidth, height_ / designHeight);
    // What is drawn is remembered, and syncHost asks for a redraw when the host no longer matches
    // it.
    painted_ = value();
    paintedBypass_ = host_->bypassed();
    const bool refused = refusedLeft_ > 0 && !entry_;
    skin_->paint(cr, painted_, !paintedBypass_, !entry_,
                 powerKey_ != 0 || (powerArmed_ && powerInside_), refused);
    if (refused) {
        // A ring of the focus ring's width just outside the plate.
        constexpr skin::Rect p = skin::valuePlate;
        constexpr double out = 1.9;
        issue_ui::strokeRing(
            cr, issue_ui::Rect{p.x - out, p.y - out, p.width + 2 * out, p.height + 2 * out}, 4,
            baseWidth / designWidth, skin::refusedInk);
    }
    // Rings are drawn here for the knob and the power button; focus on undo, redo or help is
    // passed to the header by syncHistory.
    if (keyboardFocus_ && !entry_ && (focused_ == focusKnob || focused_ == focusPower)) {
        if (focused_ == focusKnob) {
            issue_ui::strokeFocusArc(cr, knobRingCentreX, knobRingCentreY, knobRingRadius,
                                     knobRingFrom, knobRingTo, baseWidth / designWidth);
        } else {
            issue_ui::strokeFocusRing(cr, powerRing, powerRingRadius, baseWidth / designWidth);
        }
    }
    // The design scale is undone first because the entry's frame and font size are already in view
    // pixels.
    cairo_restore(cr);
    if (entry_) {
        entry_->paint(cr);
    }
}

void KnobView::setFrameSize(double width, double height) {
    width_ = width;
    height_ = height;
    if (entry_) {
        entry_->setFrame(entryFrame(), entryFontPixels());
    }
    platform_.redraw();
}

KnobView::Point KnobView::localEvent(double x, double y) const {
    // A view without size would divide by zero; (-1, -1) lies outside every target.
    if (width_ <= 0 || height_ <= 0) {
        return {-1, -1};
    }
    // In a view 524 wide, x 266 becomes 133, the knob's centre.
    return {x * designWidth / width_, y * designHeight / height_};
}

// ------------------------------------------------------------------ mouse

void KnobView::mouseDown(double x, double y, int clickCount, unsigned modifiers) {
    // A click that closes the header's menu is used up by that.
    if (issueHeader_ && issueHeader_->dismissMenuIfShown()) {
        return;
    }
    clearHistoryKey();
    const Point p = localEvent(x, y);
    const bool inValue = overValue(p.x, p.y);
    // 1 is the power button, 0 the knob or its value plate, -1 neither.
    const int target = overPower(p.x, p.y) ? 1 : (overKnob(p.x, p.y) || inValue) ? 0 : -1;
    // Whatever is pending is settled before the target is looked at, so a click on empty ground
    // also commits the entry. These calls reach the host, hence the test of host_ and detaching_
    // after them.
    closeEntry(true, false);
    endAmount();
    cancelPower();
    if (!host_ || detaching_ || target == -1) {
        return;
    }
    focused_ = target;
    makeFirstResponder(Responder::view);
    // Must follow makeFirstResponder, which sets the flag on the way. A click therefore shows no
    // focus ring, and the knob's arrow keys wait until the flag is set again, by Tab for instance.
    keyboardFocus_ = false;
    syncHistory();
    if (target == 1) {
        // The press merely arms the button; mouseUp toggles it.
        powerInside_ = true;
        powerArmed_ = true;
        platform_.redraw();
        return;
    }
    const bool reset = (modifiers & (commandModifier | controlModifier)) != 0;
    // A plain double click on the plate opens the entry. A double click on the knob, or any click
    // with Ctrl or Command, sets 0.5.
    if (clickCount == 2 && inValue && !reset) {
        openEntry();
    } else if (clickCount == 2 || reset) {
        if (value() != 0.5) {
            changeAmount(0.5);
        }
    } else {
        // The host's edit is not begun yet: mouseDragged does that once the pointer has really
        // moved.
        dragging_ = true;
        previousY_ = p.y;
        platform_.redraw();
    }
}

void KnobView::mouseDragged(double x, double y, unsigned modifiers) {
    const Point p = localEvent(x, y);
    if (powerArmed_) {
        powerInside_ = overPower(p.x, p.y);
        platform_.redraw();
        return;
    }
    if (!dragging_ || p.y == previousY_) {
        return;
    }
    if (!editing_) {
        // Under two design units of travel no edit starts, so an unsteady click leaves no trace in
        // the host. previousY_ stays at the press until then, and the first step covers the whole
        // distance.
        if (std::fabs(previousY_ - p.y) < 2 || !beginAmount()) {
            return;
        }
    }
    // Design units for the full range: 18 units up add 0.1, or 0.01 with Shift. y grows downwards,
    // so upward movement is positive.
    const double span = (modifiers & shiftModifier) ? 1800 : 180;
    setAmount(value() + (previousY_ - p.y) / span);
    previousY_ = p.y;
}

void KnobView::mouseUp(double x, double y, unsigned) {
    const Point p = localEvent(x, y);
    if (powerArmed_) {
        // Releasing outside the button cancels the press. The armed state is cleared before the
        // toggle calls the host.
        const bool inside = overPower(p.x, p.y);
        cancelPower();
        if (inside) {
            togglePower();
        }
        return;
    }
    endAmount();
    platform_.redraw();
}

bool KnobView::scrollWheel(double x, double y, double deltaY, unsigned modifiers) {
    const Point p = localEvent(x, y);
    // Over the open entry the wheel is swallowed and the typed text stays; anywhere else it
    // commits the entry first.
    if (entry_ && overValue(p.x, p.y)) {
        return true;
    }
    closeEntry(true, false);
    if (overPower(p.x, p.y) || !(overKnob(p.x, p.y) || overValue(p.x, p.y)) || deltaY == 0 ||
        !std::isfinite(deltaY)) {
        return false;
    }
    // Each wheel event is a complete edit with its own undo step; a delta of 1 moves the amount by
    // 0.01.
    changeAmount(value() + deltaY * ((modifiers & shiftModifier) ? 0.001 : 0.01));
    return true;
}

bool KnobView::hostWheel(double distance) {
    // This event has no position, so it needs keyboard focus on the knob and no open entry.
    if (!host_ || entry_ || !keyboardFocus_ || focused_ != 0 || distance == 0 ||
        !std::isfinite(distance)) {
        return false;
    }
    changeAmount(value() + distance * 0.01);
    return true;
}

// ------------------------------------------------------------------ focus

void KnobView::makeFirstResponder(Responder responder) {
    if (responder == responder_) {
        return;
    }
    const Responder old = responder_;
    // Changed before the old responder resigns, so calls made meanwhile see the new owner, and the
    // comparison below can tell whether one of them moved the keyboard again.
    responder_ = responder;
    if (old == Responder::view) {
        resignFirstResponder();
    }
    if (old == Responder::entry && entry_ && entry_->editing()) {
        // The field editor goes away: the field ends editing.
        entry_->setEditing(false);
        if (EntryDelegate* delegate = entry_->delegate()) {
            delegate->controlTextDidEndEditing(*entry_);
        }
    }
    if (responder_ != responder) {
        return; // moved again while the old one resigned
    }
    if (responder == Responder::entry && entry_) {
        entry_->setEditing(true);
    }
    if (responder == Responder::view) {
        becomeFirstResponder();
    }
    platform_.responderChanged(responder);
}

void KnobView::becomeFirstResponder() {
    keyboardFocus_ = true;
    if (focused_ == -1) {
        focused_ = 0;
    }
    platform_.redraw();
}

void KnobView::resignFirstResponder() {
    keyboardFocus_ = false;
    // Key and pointer releases may go elsewhere once the keyboard has left, so half-made presses
    // are dropped and an open edit is closed.
    clearHistoryKey();
    cancelPower();
    endAmount();
}

void KnobView::hostFocus(bool state) {
    if (state) {
        // Set here as well as in becomeFirstResponder: losing the host's focus can leave
        // responder_ at view, and makeFirstResponder then returns at once.
        keyboardFocus_ = true;
        if (focused_ == -1) {
            focused_ = 0;
        }
        if (!entry_) {
            makeFirstResponder(Responder::view);
        }
    } else {
        keyboardFocus_ = false;
        clearHistoryKey();
        // Losing the host's focus commits the typed text.
        closeEntry(true, false);
        cancelPower();
        endAmount();
    }
    syncHistory();
    platform_.redraw();
}

// ------------------------------------------------------------------ polling and teardown

void KnobView::syncHost() {
    if (!host_) {
        return;
    }
    const double v = value();
    // The field follows the host until the user types; from then on the typed text stands.
    if (entry_ && !entryDirty_) {
        keepEntryInStep(v);
    }
    // One redraw when the count reaches 0 takes the refusal ring away.
    if (refusedLeft_ > 0 && --refusedLeft_ == 0) {
        platform_.redraw();
    }
    if (v != painted_ || host_->bypassed() != paintedBypass_) {
        platform_.redraw();
    }
}

void KnobView::detach() {
    if (detaching_) {
        return;
    }
    // Set first, so nothing called during the teardown can begin an edit, open an entry or file
    // history.
    detaching_ = true;
    if (timer_) {
        platform_.stopTimer();
        timer_ = false;
    }
    closeEntry(false, false);
    cancelPower();
    // host_ is still set here, so an edit that was begun gets its endKnobEdit before the pointer
    // is dropped.
    endAmount();
    host_ = nullptr;
    platform_.removeFromParent();
}

// ------------------------------------------------------------------ edit primitives

double KnobView::value() {
    if (!host_) {
        return 0;
    }
    const double a = host_->amount();
    // A missing host or a value that is not finite reads as 0, so callers can count on 0 to 1.
    if (!std::isfinite(a)) {
        return 0;
    }
    return std::clamp(a, 0.0, 1.0);
}

bool KnobView::beginAmount() {
    // Edits do not nest: while a drag has one open, a wheel step or arrow key is refused here and
    // changes nothing.
    if (!host_ || detaching_ || editing_) {
        return false;
    }
    // original_ is what Escape restores; historyBefore_ becomes the undo entry.
    original_ = value();
    historyBefore_ = historyNow(0);
    amountTouched_ = false;
    editing_ = true;
    host_->beginKnobEdit();
    // Beginning the edit calls the host, which may have ended it or detached the view; the caller
    // may set a value only on true.
    return host_ && editing_ && !detaching_;
}

void KnobView::setAmount(double v) {
    if (!host_ || !std::isfinite(v) || !editing_ || amountSetting_) {
        return;
    }
    // Stops a nested setAmount or cancelAmount while the host is taking the value.
    amountSetting_ = true;
    amountTouched_ = true;
    host_->setKnobAmount(std::clamp(v, 0.0, 1.0));
    amountSetting_ = false;
    platform_.redraw();
}

void KnobView::endAmount() {
    // The flag is read and cleared before the host is called, so a nested call does not close the
    // edit twice. Without an open edit this just ends the drag, so it may be called at any time.
    const bool open = editing_;
    editing_ = false;
    dragging_ = false;
    if (open && host_) {
        if (amountTouched_) {
            commitHistory(historyBefore_);
        }
        host_->endKnobEdit();
    }
}

void KnobView::cancelAmount() {
    if (!editing_ || !host_ || detaching_ || amountSetting_) {
        return;
    }
    Hold hold(owner_);
    const double current = value();
    amountSetting_ = true;
    if (differs(current, original_)) {
        // Goes through the host's history call with the value and revision it is meant to replace.
        // Once the old value is back, endAmount finds no difference and files no undo entry.
        host_->setHistoryValue(false, current, historyBefore_.revision, original_);
    }
    amountSetting_ = false;
    endAmount();
}

void KnobView::changeAmount(double v) {
    // One whole edit, hence one undo step; nothing is set when the edit cannot begin.
    if (beginAmount()) {
        setAmount(v);
        endAmount();
    }
}

void KnobView::cancelPower() {
    powerInside_ = false;
    powerArmed_ = false;
    powerKey_ = 0;
    platform_.redraw();
}

void KnobView::togglePower() {
    if (!host_ || detaching_ || powerEditing_) {
        return;
    }
    // An open amount edit is closed first so that the two kinds of edit do not overlap; closing it
    // may detach the view, hence the second test.
    endAmount();
    if (!host_ || detaching_) {
        return;
    }
    Hold hold(owner_);
    const History snapshot = historyNow(1);
    const bool was = host_->bypassed();
    powerEditing_ = true;
    // Kept apart from host_, which a detach during the edit sets to null: the end still reaches
    // the client that got the begin.
    KnobClient* client = host_;
    client->beginPowerEdit();
    if (host_ && !detaching_) {
        host_->setPowerBypass(!was);
    }
    client->endPowerEdit();
    powerEditing_ = false;
    commitHistory(snapshot);
    platform_.redraw();
}

// ------------------------------------------------------------------ value entry

skin::Rect KnobView::entryFrame() const {
    // The same rectangle as overValue, in view pixels; the two must change together.
    return {98 * width_ / designWidth, 181 * height_ / designHeight, 70 * width_ / designWidth,
            23 * height_ / designHeight};
}

double KnobView::entryFontPixels() const {
    // The smaller scale keeps the text inside the plate when width and height are stretched
    // unequally.
    return entryFontSize * std::min(height_ / designHeight, width_ / designWidth);
}

void KnobView::openEntry() {
    if (!host_ || detaching_ || !platform_.inWindow()) {
        return;
    }
    closeEntry(true, false);
    endAmount();
    if (!host_ || detaching_) {
        return;
    }
    focused_ = 0;
    keyboardFocus_ = false;
    refusedLeft_ = 0;
    entry_ = std::make_unique<EntryField>(entryFrame(), entryFontPixels());
    const std::string text = skin::amountText(value());
    // closeEntry compares against this text, so typing something and restoring it causes no edit.
    entryBase_ = text;
    entry_->setText(text);
    entry_->setDelegate(this);
    entryDirty_ = false;
    makeFirstResponder(Responder::entry);
    // Tested again because moving the keyboard calls out of the view and could have closed the
    // entry.
    if (entry_) {
        entry_->selectAll();
    }
    platform_.redraw();
}

void KnobView::closeEntry(bool commit, bool refocus) {
    if (!entry_ || closingEntry_) {
        return;
    }
    closingEntry_ = true;
    // Text and length are copied out because the field is gone before they are parsed.
    const std::string text = entry_->text();
    const std::size_t characters = entry_->length();
    const bool changed = entryDirty_ && text != entryBase_;
    // Taking the field out of entry_ first makes the rest of the view see no entry while the
    // keyboard moves; closingEntry_ turns nested closes away.
    std::unique_ptr<EntryField> field = std::move(entry_);
    field->setDelegate(nullptr);
    if (responder_ == Responder::entry && field->editing()) {
        field->setEditing(false);
        makeFirstResponder(refocus ? Responder::view : Responder::none);
    }
    field.reset();
    entryBase_.clear();
    entryDirty_ = false;
    if (commit && changed && host_ && !detaching_) {
        double parsed = 0;
        // Text over 127 characters or without a readable number leaves the amount alone and starts
        // the refusal ring, which lasts refusedPolls polls.
        if (characters > 127 || !skin::parseAmount(text, parsed)) {
            refusedLeft_ = refusedPolls;
        } else if (parsed != value()) {
            changeAmount(parsed);
        }
    }
    closingEntry_ = false;
    if (refocus) {
        keyboardFocus_ = true;
        makeFirstResponder(Responder::view);
    }
    platform_.redraw();
}

void KnobView::keepEntryInStep(double v) {
    const std::string text = skin::amountText(v);
    // Compares texts, not numbers, so a change too small to show does not disturb the selection.
    if (text == entryBase_) {
        return;
    }
    const TextRange old = entry_->selection();
    // Selections count code points, so the old text is decoded before its length is compared. A
    // fully selected text stays so when its length changes.
    const bool all = old.location == 0 && old.length == fromUtf8(entryBase_).size();
    entryBase_ = text;
    entry_->setText(text);
    if (entry_->editing()) {
        if (all) {
            entry_->selectAll();
        } else {
            const std::size_t n = entry_->length();
            const std::size_t location = std::min(old.location, n);
            // Cut to the new text: location 3, length 2 in four characters becomes location 3,
            // length 1.
            entry_->setSelection({location, std::min(n - location, old.length)});
        }
    }
    platform_.redraw();
}

void KnobView::controlTextDidChange(EntryField& sender) {
    if (&sender != entry_.get()) {
        return;
    }
    // Stops syncHost from replacing what the user has typed, and lets closeEntry commit it.
    entryDirty_ = true;
    platform_.redraw();
}

void KnobView::controlTextDidEndEditing(EntryField& sender) {
    if (&sender != entry_.get()) {
        return;
    }
    // Editing ended some other way than by a key: the text is committed, but the keyboard is not
    // pulled back to the view.
    closeEntry(true, false);
}

bool KnobView::doCommandBySelector(EntryField& sender, EntryCommand command) {
    if (&sender != entry_.get()) {
        return false;
    }
    switch (command) {
    case EntryCommand::insertNewline:
        closeEntry(true, true);
        return true;
    case EntryCommand::cancelOperation:
        closeEntry(false, true);
        return true;
    case EntryCommand::insertTab:
    case EntryCommand::insertBacktab:
        // Tab and Shift-Tab both lead to the power button; set before closeEntry, which gives the
        // view the keyboard with this target.
        focused_ = 1;
        closeEntry(true, true);
        return true;
    }
    return false;
}

// ------------------------------------------------------------------ history

History KnobView::historyNow(std::int32_t which) {
    History h;
    h.which = which;
    if (!host_) {
        return h;
    }
    h.revision = host_->historyRevision(which == 1);
    // Bypass is kept as 1 or 0 so that both kinds share one entry type. value is what to restore,
    // expected what the host must hold at that moment.
    const double v = which == 1 ? (host_->bypassed() ? 1.0 : 0.0) : host_->amount();
    h.value = v;
    h.expected = v;
    return h;
}

void KnobView::pushLimited(std::vector<History>& stack, const History& entry) {
    // A full stack loses its oldest entry, at the front.
    if (stack.size() >= historyLimit) {
        stack.erase(stack.begin());
    }
    stack.push_back(entry);
}

void KnobView::commitHistory(const History& before) {
    if (!host_ || detaching_ || applyingHistory_) {
        return;
    }
    const History now = historyNow(before.which);
    // If the host's revision moved during the edit nothing is filed, since applyHistory would turn
    // such an entry down.
    if (now.revision != before.revision) {
        return;
    }
    if (now.value == before.value ||
        static_cast<float>(now.value) == static_cast<float>(before.value)) {
        return;
    }
    History entry = before;
    // An edit from 0.3 to 0.6 is filed with value 0.3 and expected 0.6. A new edit also makes the
    // redo stack meaningless.
    entry.expected = now.value;
    pushLimited(undoHistory_, entry);
    redoHistory_.clear();
    syncHistory();
}

void KnobView::purge(const History& e) {
    const std::uint64_t r = host_ ? host_->historyRevision(e.which == 1) : e.revision;
    // Drops entries of this kind from both stacks when they carry another revision; the other kind
    // stays.
    const auto stale = [&](const History& h) { return h.which == e.which && h.revision != r; };
    std::erase_if(undoHistory_, stale);
    std::erase_if(redoHistory_, stale);
}

void KnobView::applyHistory(bool redo) {
    if (!host_ || detaching_ || applyingHistory_ || amountSetting_) {
        return;
    }
    // Set before the clean-up below, so that an edit cancelled there files no entry of its own.
    applyingHistory_ = true;
    closeEntry(false, false);
    cancelPower();
    cancelAmount();
    dragging_ = false;
    std::vector<History>& source = redo ? redoHistory_ : undoHistory_;
    std::vector<History>& target = redo ? undoHistory_ : redoHistory_;
    if (source.empty() || !host_ || detaching_) {
        applyingHistory_ = false;
        return;
    }
    const History e = source.back();
    source.pop_back();
    const History now = historyNow(e.which);
    // The entry applies only if the host still holds what the edit left behind. Otherwise the
    // value was changed elsewhere, and the popped entry is discarded without touching it.
    if (now.revision != e.revision || differs(now.value, e.expected)) {
        purge(e);
        syncHistory();
        applyingHistory_ = false;
        return;
    }
    Hold hold(owner_);
    KnobClient* client = host_;
    const bool power = e.which == 1;
    if (power) {
        client->beginPowerEdit();
    } else {
        client->beginKnobEdit();
    }
    bool answer = false;
    if (host_ == client && !detaching_) {
        answer = client->setHistoryValue(power, e.expected, e.revision, e.value);
    }
    if (power) {
        client->endPowerEdit();
    } else {
        client->endKnobEdit();
    }
    // The host's answer alone is not enough: the client and revision must be unchanged and the
    // value read back must match, at least as a float.
    bool ok =
        answer && host_ == client && !detaching_ && client->historyRevision(power) == e.revision;
    if (ok) {
        const double again = power ? (client->bypassed() ? 1.0 : 0.0) : client->amount();
        ok = again == e.value || static_cast<float>(again) == static_cast<float>(e.value);
    }
    if (ok) {
        // The two values trade places: after an undo from 0.6 to 0.3, the redo entry expects 0.3
        // and restores 0.6.
        pushLimited(target, History{e.which, e.expected, e.value, e.revision});
    } else {
        purge(e);
    }
    applyingHistory_ = false;
    syncHistory();
    platform_.redraw();
}

void KnobView::syncHistory() {
    if (!issueHeader_) {
        return;
    }
    const bool inBar = focused_ == focusUndo || focused_ == focusRedo || focused_ == focusHelp;
    // The header gets a focus target just while the keyboard focus is shown and lies on one of its
    // own buttons.
    const long focus = keyboardFocus_ && inBar ? focused_ : focusNone;
    issueHeader_->syncUndo(!undoHistory_.empty(), !redoHistory_.empty(), focus, historyPress_);
}

void KnobView::clearHistoryKey() {
    historyKey_ = 0;
    historyPress_ = 0;
    syncHistory();
}

// ------------------------------------------------------------------ keyboard

void KnobView::moveFocus(bool shift) {
    if (focused_ == focusNone) {
        focused_ = shift ? focusTargets - 1 : focusKnob;
    } else {
        // Going back adds focusTargets - 1 instead of subtracting 1, so the remainder is never
        // negative: from 0 it gives the last target.
        focused_ = (focused_ + (shift ? focusTargets - 1 : 1)) % focusTargets;
    }
}

bool KnobView::handleKey(std::int32_t key, bool shift, bool down) {
    if (!host_ || detaching_) {
        return false;
    }
    if (!down) {
        // Buttons act on release, and only for the key that pressed them. The target is copied
        // first because clearHistoryKey zeroes it.
        if (historyKey_ != 0 && historyKey_ == key) {
            const std::int32_t press = historyPress_;
            clearHistoryKey();
            if (press == focusUndo) {
                applyHistory(false);
            } else if (press == focusRedo) {
                applyHistory(true);
            } else if (press == focusHelp && issueHeader_) {
                issueHeader_->showMenu();
            }
            return true;
        }
        if (powerKey_ != 0 && powerKey_ == key) {
            cancelPower();
            togglePower();
            return true;
        }
        return false;
    }
    // Tested before the entry, so the report opens while text is being edited too.
    if (key == keyF1) {
        if (!issueHeader_) {
            return false;
        }
        issueHeader_->showReport();
        return true;
    }
    if (entry_) {
        switch (key) {
        case keyReturn:
            closeEntry(true, true);
            return true;
        case keyEscape:
            closeEntry(false, true);
            return true;
        case keyTab:
            focused_ = 1;
            closeEntry(true, true);
            return true;
        // Other keys are reported as unused, and hostText then passes them to the field.
        default:
            return false;
        }
    }
    if (key == keyTab) {
        // Forgets a key still held on the old target, so its release does nothing after the focus
        // has moved.
        clearHistoryKey();
        cancelPower();
        moveFocus(shift);
        keyboardFocus_ = true;
        makeFirstResponder(Responder::view);
        syncHistory();
        platform_.redraw();
        return true;
    }
    const bool button = key == keyReturn || key == keySpace;
    if (focused_ == focusUndo || focused_ == focusRedo || focused_ == focusHelp) {
        if (button) {
            const bool acts = focused_ == focusHelp   ? issueHeader_ != nullptr
                              : focused_ == focusUndo ? !undoHistory_.empty()
                                                      : !redoHistory_.empty();
            // A button with nothing to do still takes the key but is not shown pressed.
            if (acts) {
                historyKey_ = key;
                historyPress_ = focused_;
                syncHistory();
            }
            return true;
        }
        if (key == keyEscape) {
            clearHistoryKey();
            return true;
        }
        return false;
    }
    if (focused_ == 1) {
        if (button) {
            // Key repeats, a second key and a mouse press under way leave the first press as it
            // is.
            if (powerKey_ == 0 && !powerArmed_) {
                powerKey_ = key;
                platform_.redraw();
            }
            return true;
        }
        if (key == keyEscape) {
            cancelPower();
            return true;
        }
        return false;
    }
    if (key == keyEscape) {
        // Escape is used up only while there is a drag or edit to abandon.
        if (editing_ || dragging_) {
            if (!amountSetting_) {
                cancelAmount();
                platform_.redraw();
            }
            return true;
        }
        return false;
    }
    if (focused_ == 0 && keyboardFocus_) {
        const double step = shift ? 0.001 : 0.01;
        switch (key) {
        case keyReturn:
            openEntry();
            return true;
        case keyUp:
        case keyRight:
            // The sum may pass 1; setAmount clamps it.
            changeAmount(value() + step);
            return true;
        case keyDown:
        case keyLeft:
            changeAmount(value() - step);
            return true;
        case keyHome:
            changeAmount(0);
            return true;
        case keyEnd:
            changeAmount(1);
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool KnobView::fieldShortcut(char32_t letter) {
    if (!entry_) {
        return false;
    }
    // Bit 0x20 folds capitals to small letters: Z (5A) becomes z (7A).
    switch (letter | 0x20) {
    case U'a':
        entry_->selectAll();
        break;
    case U'c':
        entry_->copy(platform_);
        break;
    case U'v':
        entry_->paste(platform_);
        break;
    case U'x':
        entry_->cut(platform_);
        break;
    case U'z':
        entry_->undo();
        break;
    default:
        return false;
    }
    platform_.redraw();
    return true;
}

bool KnobView::hostText(char16_t character, std::int32_t code, std::int32_t modifiers) {
    const std::int32_t key = hostKey(character, code);
    const bool shift = (modifiers & 1) != 0;
    // The view's own keys come first; what it leaves goes to an entry that is being edited.
    if (handleKey(key, shift, true)) {
        return true;
    }
    if (!entry_ || !entry_->editing()) {
        return false;
    }
    if (modifiers & (2 | 8)) {
        return false;
    }
    char32_t c = character;
    if (c == 0) {
        // Fills in the character when the host sends just a key code: 24 to 33 are the digits, so
        // 31 gives 7.
        if (code >= 24 && code <= 33) {
            c = static_cast<char32_t>(U'0' + (code - 24));
        } else if (code == 37) {
            c = U'-';
        } else if (code == 35) {
            c = U'+';
        } else if (code == 38) {
            c = U'.';
        }
    }
    if (modifiers & 4) {
        // Control characters 1 to 26 become their letters: 3 | 0x60 is c.
        if (c >= 1 && c <= 26) {
            c |= 0x60;
        }
        return fieldShortcut(c);
    }
    if (key >= 1 && key <= 12) {
        // Turns the key number into the character that EntryField::keyDown has a case for.
        c = keyCharacter(key);
    } else if (key == 0 && c == 0) {
        return false;
    }
    if (c < 32 || c == 127 || c >= 0xF700) {
        entry_->keyDown(c, shift);
    } else {
        entry_->insertText(std::u32string(1, c));
    }
    platform_.redraw();
    return true;
}

bool KnobView::nativeKeyDown(std::uint32_t keysym, char32_t character, unsigned modifiers) {
    const bool shift = (modifiers & shiftModifier) != 0;
    std::int32_t key = keysymKey(keysym);
    if (key == keyNone) {
        key = characterKey(character);
    }
    // Here the field comes before handleKey, so Return, Escape and Tab reach the view through
    // doCommandBySelector.
    if (responder_ == Responder::entry && entry_) {
        // The field editor has the keyboard; Ctrl is the shortcut key on Linux.
        if (modifiers & controlModifier) {
            char32_t letter = character;
            if (letter >= 1 && letter <= 26) {
                letter |= 0x60;
            }
            if (fieldShortcut(letter)) {
                return true;
            }
        } else if (key >= 1 && key <= 12) {
            // For those three keys the call destroys the entry, so entry_ must not be used after
            // it.
            if (entry_->keyDown(keyCharacter(key), shift)) {
                platform_.redraw();
                return true;
            }
        } else if (character >= 32 && character != 127 && character < 0xF700) {
            entry_->insertText(std::u32string(1, character));
            platform_.redraw();
            return true;
        }
    }
    if (key == keyNone) {
        return false;
    }
    return handleKey(key, shift, true);
}

bool KnobView::nativeKeyUp(std::uint32_t keysym, unsigned) {
    const std::int32_t key = keysymKey(keysym);
    if (key == keyNone) {
        return false;
    }
    // Releases matter just to held buttons, which compare the key and not Shift.
    return handleKey(key, false, false);
}

} // namespace zel::oneknob
