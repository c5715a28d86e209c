/*
 * Lays out a scrolling list of sections and rows, keeping cells only for rows that intersect the
 * visible bounds. rebuildGeometry asks the data source and delegate for counts, titles and heights
 * and stores running y positions in sections_; the rectangle, hit-testing and scrolling methods
 * read from those. layoutSubviews then returns cells that left the screen to the pool, realises
 * cells for rows that came in, and places headers and footers. Changes that affect heights set
 * needsReload_ and wait for the next layout, whereas reloadData and a finished update batch
 * measure at once. shown_ and selected_ must stay sorted by index path, because they are searched
 * by bisection.
 */
#include "platform/ui/controls/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/console/Console.h"
#include "platform/ui/DumpText.h"

namespace platform::ui {

namespace {
constexpr double kGroupedTitleHeight = 38;
constexpr double kGroupedGapHeight = 18;
}  // namespace

std::string IndexPath::toString() const {
    return "[" + std::to_string(section) + ", " + std::to_string(row) + "]";
}

const char* toString(TableViewRowAnimation a) {
    switch (a) {
        case TableViewRowAnimation::Fade:
            return "fade";
        case TableViewRowAnimation::Right:
            return "right";
        case TableViewRowAnimation::Left:
            return "left";
        case TableViewRowAnimation::Top:
            return "top";
        case TableViewRowAnimation::Bottom:
            return "bottom";
        case TableViewRowAnimation::None:
            return "none";
        case TableViewRowAnimation::Middle:
            return "middle";
        case TableViewRowAnimation::Automatic:
            return "automatic";
    }
    // Reached only for a value outside the enum; the switch has no default case.
    return "?";
}

std::shared_ptr<TableView> TableView::make(const Rect& frame, TableViewStyle style) {
    return create<TableView>(frame, style);
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setAlwaysBounceVertical(true);
    if (style == TableViewStyle::Grouped) {
        // A grouped table keeps a gap above and below a section even when it has no title;
        // rebuildGeometry uses these heights for that case.
        sectionHeaderHeight_ = kGroupedGapHeight;
        sectionFooterHeight_ = kGroupedGapHeight;
    }
}

void TableView::setDataSource(const std::weak_ptr<TableViewDataSource>& d) {
    dataSource_ = d;
    // Counts and titles come from the data source, so the stored geometry no longer applies.
    // Measuring is left to the next layout, which lets several setters share one rebuild.
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setDelegate(const std::weak_ptr<TableViewDelegate>& d) {
    delegate_ = d;
    // The base class keeps its own reference to the delegate, so both must be set together.
    // Heights come from the delegate too, hence the reload.
    ScrollView::setDelegate(d);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setRowHeight(double h) {
    // A negative or non-finite height would break the ascending order of the row positions that
    // the searches depend on.
    if (!std::isfinite(h) || h < 0) {
        Console::log("TableView: refused the row height " + detail::number(h));
        return;
    }
    rowHeight_ = h;
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setBackgroundView(std::shared_ptr<View> v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    // Index 0 keeps it beneath everything else; realise counts on this when it inserts cells from
    // index 1. The background takes up no content height, so a new layout is enough and no reload
    // is needed.
    if (backgroundView_) insertSubview(backgroundView_, 0);
    setNeedsLayout();
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
    if (headerView_) headerView_->removeFromSuperview();
    headerView_ = std::move(v);
    if (headerView_) addSubview(headerView_);
    // The header's height is the starting y of the first section, so each row position depends on
    // it.
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
    if (footerView_) footerView_->removeFromSuperview();
    footerView_ = std::move(v);
    if (footerView_) addSubview(footerView_);
    needsReload_ = true;
    setNeedsLayout();
}

// ------------------------------------------------------------------------------------ reuse

void TableView::registerCellFactory(const std::string& reuseIdentifier, CellFactory factory) {
    factories_[reuseIdentifier] = std::move(factory);
}

// Takes the cell pooled last and resets it with prepareForReuse before handing it out. Returns
// null when the pool has nothing for the identifier; it does not use the registered factories.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(std::string_view id) {
    auto it = pool_.find(id);
    if (it == pool_.end() || it->second.empty()) return nullptr;
    auto cell = std::move(it->second.back());
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Tries the pool first, then builds a cell with the registered factory. A new cell does not go
// through prepareForReuse. Null is returned, and logged, only when no usable factory is
// registered.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(std::string_view id,
                                                                            IndexPath indexPath) {
    if (auto cell = dequeueReusableCellWithIdentifier(id)) return cell;
    auto f = factories_.find(id);
    if (f == factories_.end() || !f->second) {
        Console::log("TableView: no cell is registered for the identifier \"" + std::string(id) + "\" (row " +
                     indexPath.toString() + ")");
        return nullptr;
    }
    return f->second(f->first);
}

size_t TableView::reusePoolSize() const {
    size_t n = 0;
    for (auto& [id, cells] : pool_) n += cells.size();
    return n;
}

// Ends the display of one row and offers its cell for reuse. With detach false the cell stays in
// the view tree while it sits in the pool, so that realise can take it up again without removing
// and inserting it; the caller must then run detachPooledCells.
void TableView::recycle(Shown& shown, bool detach) {
    // Moving the cell out leaves the entry empty, so recycling the same entry twice does nothing
    // the second time.
    auto cell = std::move(shown.cell);
    if (!cell) return;
    cell->setHighlighted(false);
    if (auto d = delegate()) d->didEndDisplayingCell(*this, *cell, shown.indexPath);
    // A cell without an identifier is not pooled, so detachPooledCells would not find it. It has
    // to leave the tree here, whatever detach says.
    if (cell->reuseIdentifier().empty()) {
        cell->removeFromSuperview();
        return;
    }
    if (detach) cell->removeFromSuperview();
    auto it = pool_.find(cell->reuseIdentifier());
    if (it == pool_.end())
        it = pool_.emplace(cell->reuseIdentifier(), std::vector<std::shared_ptr<TableViewCell>>{}).first;
    it->second.push_back(std::move(cell));
}

// Removes pooled cells that are still children of this table. Cells that were dequeued again are
// no longer in pool_ and so keep their place.
void TableView::detachPooledCells() {
    for (auto& [id, cells] : pool_)
        for (auto& cell : cells)
            if (cell->superview().get() == this) cell->removeFromSuperview();
}

// Empties the screen before the geometry changes. Header and footer views are dropped rather than
// pooled, so the next layout asks for them again and picks up new titles.
void TableView::recycleAll() {
    for (auto& s : shown_) recycle(s);
    shown_.clear();
    for (auto* m : {&headers_, &footers_}) {
        for (auto& [section, view] : *m) view->removeFromSuperview();
        m->clear();
    }
    highlighted_.reset();
}

// ------------------------------------------------------------------------------------ geometry

double TableView::checkedHeight(std::optional<double> h, double fallback, const char* what,
                                IndexPath where) const {
    // No answer from the delegate is normal and falls back silently; only a negative or non-finite
    // answer is logged.
    if (!h) return fallback;
    if (std::isfinite(*h) && *h >= 0) return *h;
    Console::log(std::string("TableView: refused the ") + what + " height " + detail::number(*h) + " at " +
                 where.toString() + "; using " + detail::number(fallback));
    return fallback;
}

// Walks the sections from top to bottom with a running y. For a grouped table without a table
// header, a titled section with three rows of 44 and no footer title gets rowTops 38, 82, 126,
// 170; with an 18 point footer the next section starts at 188. Selection and cells on screen are
// left alone, so callers deal with those themselves.
void TableView::rebuildGeometry() {
    auto ds = dataSource();
    auto d = delegate();
    // Without a data source the count is 0, so the loop below never dereferences a null ds.
    int64_t count = ds ? ds->numberOfSectionsInTableView(*this) : 0;
    if (count < 0) {
        Console::log("TableView: the data source gave " + std::to_string(count) + " sections; showing none");
        count = 0;
    }
    sections_.resize(static_cast<size_t>(count));
    double y = headerView_ ? headerView_->bounds().height() : 0;
    for (int64_t s = 0; s < count; ++s) {
        Section& sec = sections_[static_cast<size_t>(s)];
        int64_t rows = ds->numberOfRowsInSection(*this, s);
        if (rows < 0) {
            Console::log("TableView: the data source gave " + std::to_string(rows) + " rows for section " +
                         std::to_string(s) + "; showing none");
            rows = 0;
        }
        sec.rows = rows;
        sec.headerTitle = ds->titleForHeaderInSection(*this, s);
        sec.footerTitle = ds->titleForFooterInSection(*this, s);
        double headerDefault, footerDefault;
        // In a grouped table a title sets a fixed default height and a missing title leaves the
        // gap. In a plain table a section without a title has no header or footer height by
        // default.
        if (style_ == TableViewStyle::Grouped) {
            headerDefault = sec.headerTitle ? kGroupedTitleHeight : sectionHeaderHeight_;
            footerDefault = sec.footerTitle ? kGroupedTitleHeight : sectionFooterHeight_;
        } else {
            headerDefault = sec.headerTitle ? sectionHeaderHeight_ : 0;
            footerDefault = sec.footerTitle ? sectionFooterHeight_ : 0;
        }
        sec.top = y;
        sec.headerHeight = checkedHeight(d ? d->heightForHeaderInSection(*this, s) : std::nullopt,
                                         headerDefault, "header", {s, -1});
        y += sec.headerHeight;
        // One entry more than there are rows: entry r is the top of row r and entry r + 1 its
        // bottom. An empty section still has one entry, which is why rowTops.back() is usable as
        // the footer's top.
        sec.rowTops.resize(static_cast<size_t>(rows) + 1);
        sec.rowTops[0] = y;
        for (int64_t r = 0; r < rows; ++r) {
            y += checkedHeight(d ? d->heightForRowAtIndexPath(*this, {s, r}) : std::nullopt, rowHeight_,
                               "row", {s, r});
            sec.rowTops[static_cast<size_t>(r) + 1] = y;
        }
        sec.footerHeight = checkedHeight(d ? d->heightForFooterInSection(*this, s) : std::nullopt,
                                         footerDefault, "footer", {s, -1});
        y += sec.footerHeight;
    }
    double footer = footerView_ ? footerView_->bounds().height() : 0;
    setContentSize({bounds().width(), y + footer});
    needsReload_ = false;
}

int64_t TableView::numberOfRowsInSection(int64_t section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    return sections_[static_cast<size_t>(section)].rows;
}

Rect TableView::rectForSection(int64_t section) const {
    if (section < 0 || section >= numberOfSections()) return Rect::zero();
    const Section& s = sections_[static_cast<size_t>(section)];
    // The last row position is where the footer begins, so adding the footer's height and
    // subtracting the top gives the whole section.
    return {0, s.top, bounds().width(), s.rowTops.back() + s.footerHeight - s.top};
}

Rect TableView::rectForRowAtIndexPath(IndexPath ip) const {
    if (ip.section < 0 || ip.section >= numberOfSections()) return Rect::zero();
    const Section& s = sections_[static_cast<size_t>(ip.section)];
    if (ip.row < 0 || ip.row >= s.rows) return Rect::zero();
    double top = s.rowTops[static_cast<size_t>(ip.row)];
    return {0, top, bounds().width(), s.rowTops[static_cast<size_t>(ip.row) + 1] - top};
}

Rect TableView::rectForHeaderInSection(int64_t section) const {
    if (section < 0 || section >= numberOfSections()) return Rect::zero();
    const Section& s = sections_[static_cast<size_t>(section)];
    return {0, s.top, bounds().width(), s.headerHeight};
}

Rect TableView::rectForFooterInSection(int64_t section) const {
    if (section < 0 || section >= numberOfSections()) return Rect::zero();
    const Section& s = sections_[static_cast<size_t>(section)];
    return {0, s.rowTops.back(), bounds().width(), s.footerHeight};
}

// Only y counts. A row owns its top edge but not its bottom edge, and points on headers, footers
// or beyond the content give no row.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    for (size_t si = 0; si < sections_.size(); ++si) {
        const Section& s = sections_[si];
        if (s.rows == 0 || p.y < s.rowTops.front() || p.y >= s.rowTops.back()) continue;
        // Finds the first position below the point and steps back one. With tops 0, 44, 88, 132, a
        // y of 88 finds 132 at index 3 and gives row 2. With tops 0, 44, 44, 88, a y of 44 gives
        // row 2, passing over the zero-height row 1.
        auto it = std::upper_bound(s.rowTops.begin(), s.rowTops.end(), p.y);
        auto row = static_cast<int64_t>(it - s.rowTops.begin()) - 1;
        if (row >= 0 && row < s.rows) return IndexPath{static_cast<int64_t>(si), row};
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    for (auto& s : shown_)
        if (s.cell.get() == &cell) return s.indexPath;
    return std::nullopt;
}

// Bisects shown_, so it finds only rows on screen. The result is also null for a row whose data
// source gave no cell.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
    auto it = std::lower_bound(shown_.begin(), shown_.end(), ip,
                               [](const Shown& s, const IndexPath& i) { return s.indexPath < i; });
    return it != shown_.end() && it->indexPath == ip ? it->cell : nullptr;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (auto& s : shown_)
        if (s.cell) out.push_back(s.cell);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& s : shown_)
        if (s.cell) out.push_back(s.indexPath);
    return out;
}

std::shared_ptr<View> TableView::headerViewForSection(int64_t section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

void TableView::scrollToRowAtIndexPath(IndexPath ip, TableViewScrollPosition position, bool animated) {
    // Positions may be stale or not yet measured, so they are computed before the target rectangle
    // is read.
    if (needsReload_) rebuildGeometry();
    Rect r = rectForRowAtIndexPath(ip);
    if (r.isEmpty()) {
        Console::log("TableView: cannot scroll to the row " + ip.toString() + ", which does not exist");
        return;
    }
    double h = bounds().height();
    Point o = contentOffset();
    // For a row from 400 to 444 in a view 300 high, Top asks for an offset of 400, Middle for 422
    // - 150 = 272 and Bottom for 144.
    switch (position) {
        case TableViewScrollPosition::None:
            scrollRectToVisible(r, animated);
            return;
        case TableViewScrollPosition::Top:
            o.y = r.minY();
            break;
        case TableViewScrollPosition::Middle:
            o.y = r.midY() - h / 2;
            break;
        case TableViewScrollPosition::Bottom:
            o.y = r.maxY() - h;
            break;
    }
    // Near either end of the content the wished position cannot be reached, so the offset stops at
    // the scroll limits.
    o.y = std::max(minimumContentOffset().y, std::min(o.y, maximumContentOffset().y));
    setContentOffset(o, animated);
}

// ------------------------------------------------------------------------------------ layout

void TableView::reloadData() {
    recycleAll();
    selected_.clear();
    rebuildGeometry();
    setNeedsLayout();
}

// Gets a cell for the row from the data source and prepares it for display. Returns null if there
// is no data source or it gives no cell; layoutSubviews records that as missing.
std::shared_ptr<TableViewCell> TableView::realise(IndexPath ip) {
    auto ds = dataSource();
    if (!ds) return nullptr;
    auto cell = ds->cellForRowAtIndexPath(*this, ip);
    if (!cell) {
        Console::log("TableView: the data source gave no cell for the row " + ip.toString() +
                     "; leaving it empty");
        return nullptr;
    }
    cell->setTableView(std::static_pointer_cast<TableView>(shared_from_this()));
    // A reused cell may carry the state of another row, so highlight and selection are set afresh
    // from this table's own records.
    cell->setHighlighted(false);
    cell->setSelected(isSelected(ip));
    cell->setFrame(rectForRowAtIndexPath(ip));
    cell->setNeedsLayout();
    // A cell pooled earlier in the same layout pass is still a child of the table and needs no
    // insertion.
    if (cell->superview().get() != this) {
        // Below the section headers and the table's own header and footer.
        size_t index = backgroundView_ ? 1 : 0;
        insertSubview(cell, std::min(index, subviews().size()));
    }
    // Called last, when frame and selection are in place, so that the delegate's changes are not
    // overwritten by the setup above.
    if (auto d = delegate()) d->willDisplayCell(*this, *cell, ip);
    return cell;
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // Holds the table alive while data source and delegate callbacks run, in case one of them
    // releases the last outside reference.
    auto self = shared_from_this();
    if (needsReload_) {
        recycleAll();
        rebuildGeometry();
    }
    Rect visible = bounds();
    double width = visible.width();
    // The bounds move with the scroll offset, so giving the background this frame keeps it still
    // on screen.
    if (backgroundView_) backgroundView_->setFrame(visible);
    if (headerView_) headerView_->setFrame({0, 0, width, headerView_->bounds().height()});
    if (footerView_) {
        double h = footerView_->bounds().height();
        footerView_->setFrame({0, contentSize().height - h, width, h});
    }

    // The rows that intersect the visible bounds, in order.
    auto isVisible = [&](IndexPath ip) {
        // A row that no longer exists has a zero rectangle and so counts as not visible. A row
        // that merely touches an edge is not visible either.
        Rect r = rectForRowAtIndexPath(ip);
        return r.height() > 0 && r.maxY() > visible.minY() && r.minY() < visible.maxY();
    };
    // Rows that left the screen give their cells back first, so the new rows can reuse them.
    for (auto& s : shown_)
        if (!isVisible(s.indexPath) || (s.cell && s.cell->bounds().width() != width)) recycle(s, false);

    // Holds the entries left from the previous swap, which are cleared before the new list is
    // built.
    nextShown_.clear();
    auto old = shown_.begin();
    for (size_t si = 0; si < sections_.size(); ++si) {
        const Section& sec = sections_[si];
        if (sec.rows == 0 || sec.rowTops.back() <= visible.minY() || sec.rowTops.front() >= visible.maxY())
            continue;
        // Index of the row that covers the top edge. With tops 0, 44, 88, 132 and a visible top of
        // 50, the search finds 88 at index 2 and gives row 1. If the section starts below the edge
        // the result is -1, which the loop raises to 0.
        auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), visible.minY()) -
                     sec.rowTops.begin() - 1;
        for (int64_t r = std::max<int64_t>(0, first); r < sec.rows; ++r) {
            if (sec.rowTops[static_cast<size_t>(r)] >= visible.maxY()) break;
            // Both lists are in ascending order, so one forward pass through the old entries is
            // enough to match them with the rows now visible.
            IndexPath ip{static_cast<int64_t>(si), r};
            if (!isVisible(ip)) continue;
            while (old != shown_.end() && old->indexPath < ip) ++old;
            // An entry whose cell was recycled above, for instance after a change of width, is
            // neither filled nor missing, so its row is realised again. A missing row is carried
            // over, which avoids asking and logging at each layout while it stays on screen.
            if (old != shown_.end() && old->indexPath == ip && (old->cell || old->missing)) {
                nextShown_.push_back({ip, std::move(old->cell), old->missing});
            } else {
                auto cell = realise(ip);
                bool missing = !cell;
                nextShown_.push_back({ip, std::move(cell), missing});
            }
        }
    }
    // Rows were appended section by section and row by row, which gives shown_ the order
    // cellForRowAtIndexPath needs.
    shown_.swap(nextShown_);
    // Cells given back and not reused in this pass leave the tree now; the others never left it.
    detachPooledCells();
    layoutHeaders(visible);
}

// Runs once for headers and once for footers. Each pass first removes views that scrolled off,
// then creates or repositions those in sight. It works from rectangles, so the geometry must be
// current.
void TableView::layoutHeaders(const Rect& visible) {
    auto d = delegate();
    for (int pass = 0; pass < 2; ++pass) {
        bool header = pass == 0;
        auto& views = header ? headers_ : footers_;
        for (auto it = views.begin(); it != views.end();) {
            // A section that no longer exists yields a zero rectangle, so its view is removed as
            // well.
            Rect r = header ? rectForHeaderInSection(it->first) : rectForFooterInSection(it->first);
            if (r.height() > 0 && r.maxY() > visible.minY() && r.minY() < visible.maxY()) {
                ++it;
                continue;
            }
            it->second->removeFromSuperview();
            it = views.erase(it);
        }
        for (size_t si = 0; si < sections_.size(); ++si) {
            auto s = static_cast<int64_t>(si);
            Rect r = header ? rectForHeaderInSection(s) : rectForFooterInSection(s);
            if (r.height() <= 0 || r.maxY() <= visible.minY() || r.minY() >= visible.maxY()) continue;
            // Creates an empty entry for a section seen for the first time; the block below fills
            // it.
            auto& view = views[s];
            if (!view) {
                view =
                    d ? (header ? d->viewForHeaderInSection(*this, s) : d->viewForFooterInSection(*this, s))
                      : nullptr;
                const auto& title = header ? sections_[si].headerTitle : sections_[si].footerTitle;
                if (!view && title) {
                    auto label = Label::make({}, *title);
                    label->setFont(Font::systemFont(header ? 17 : 13));
                    auto box = View::make();
                    box->addSubview(label);
                    // Leaves 15 points at each side: a 320 point wide header gives a label of 290.
                    // The max keeps the width from going negative in a very narrow table.
                    label->setFrame({15, 0, std::max(0.0, r.width() - 30), r.height()});
                    label->setAutoresizingMask(AutoresizingMask::FlexibleWidth |
                                               AutoresizingMask::FlexibleHeight);
                    view = box;
                }
                // An empty view stands in when there is neither a delegate view nor a title. It
                // marks the section as done, so the delegate is not asked again while it stays on
                // screen.
                if (!view) view = View::make();
                addSubview(view);
            }
            view->setFrame(r);
        }
    }
}

// ------------------------------------------------------------------------------------ selection

bool TableView::isSelected(IndexPath ip) const {
    return std::binary_search(selected_.begin(), selected_.end(), ip);
}

// Keeps selected_ sorted and free of duplicates by inserting at the position the search found. It
// also updates the cell if the row is on screen; other rows get their state in realise. It does
// not tell the delegate.
void TableView::setSelectedFlag(IndexPath ip, bool on) {
    auto it = std::lower_bound(selected_.begin(), selected_.end(), ip);
    bool present = it != selected_.end() && *it == ip;
    if (on && !present) selected_.insert(it, ip);
    if (!on && present) selected_.erase(it);
    if (auto cell = cellForRowAtIndexPath(ip)) cell->setSelected(on);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    return selected_.front();
}

// Selects from code, without any delegate calls. With single selection the other rows are
// deselected first, and a null path clears the selection; with multiple selection a null path does
// nothing.
void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated,
                                     TableViewScrollPosition position) {
    if (!allowsMultipleSelection_) {
        // Loops over a copy, because setSelectedFlag erases from selected_.
        for (auto s : std::vector<IndexPath>(selected_))
            if (!ip || s != *ip) setSelectedFlag(s, false);
    }
    if (!ip) return;
    if (rectForRowAtIndexPath(*ip).isEmpty()) {
        Console::log("TableView: cannot select the row " + ip->toString() + ", which does not exist");
        return;
    }
    setSelectedFlag(*ip, true);
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(*ip, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool) { setSelectedFlag(ip, false); }

// Selection by the user, with the delegate consulted. Its will-methods may name another row or
// return null to refuse, so the code goes on with the returned path and not with the one tapped.
void TableView::userSelectRow(IndexPath ip) {
    if (!allowsSelection_ || rectForRowAtIndexPath(ip).isEmpty()) return;
    // Keeps the table alive through the delegate calls below.
    auto self = shared_from_this();
    auto d = delegate();
    // With multiple selection a tap on a selected row deselects it. With single selection it runs
    // through the selecting path again, and the delegate hears didSelect once more.
    if (allowsMultipleSelection_ && isSelected(ip)) {
        auto target = d ? d->willDeselectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
        if (!target) return;
        setSelectedFlag(*target, false);
        if (d) d->didDeselectRowAtIndexPath(*this, *target);
        return;
    }
    auto target = d ? d->willSelectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
    if (!target) return;
    if (!allowsMultipleSelection_) {
        for (auto s : std::vector<IndexPath>(selected_)) {
            if (s == *target) continue;
            auto old = d ? d->willDeselectRowAtIndexPath(*this, s) : std::optional<IndexPath>(s);
            // A refusal keeps the old row selected beside the new one.
            if (!old) continue;
            setSelectedFlag(*old, false);
            if (d) d->didDeselectRowAtIndexPath(*this, *old);
        }
    }
    setSelectedFlag(*target, true);
    if (d) d->didSelectRowAtIndexPath(*this, *target);
}

// Shows the pressed state only; selection happens in tapped. highlighted_ is set only once a cell
// was really highlighted, so touchFinished knows whether there is anything to undo.
void TableView::touchBeganAt(Point point) {
    if (!allowsSelection_) return;
    auto ip = indexPathForRowAtPoint(point);
    if (!ip) return;
    auto d = delegate();
    if (d && !d->shouldHighlightRowAtIndexPath(*this, *ip)) return;
    auto cell = cellForRowAtIndexPath(*ip);
    if (!cell || cell->selectionStyle() == TableViewCellSelectionStyle::None) return;
    cell->setHighlighted(true);
    highlighted_ = ip;
}

void TableView::touchFinished() {
    if (!highlighted_) return;
    // The cell may have scrolled away since the touch began. It was unhighlighted when recycled,
    // so a null result needs no further work.
    if (auto cell = cellForRowAtIndexPath(*highlighted_)) cell->setHighlighted(false);
    highlighted_.reset();
}

void TableView::tapped(Point point, const Touch&) {
    if (auto ip = indexPathForRowAtPoint(point)) userSelectRow(*ip);
}

// ------------------------------------------------------------------------------------ updates

void TableView::setEditing(bool editing, bool animated) {
    editing_ = editing;
    for (auto& s : shown_)
        if (s.cell) s.cell->setEditing(editing, animated);
}

void TableView::beginUpdates() {
    // Only the outermost call records the starting state; nested calls just raise the depth.
    if (updateDepth_++ > 0) return;
    if (needsReload_) rebuildGeometry();
    // updates_ also holds entries of earlier batches, so this marks where the current one begins.
    firstPendingUpdate_ = updates_.size();
    rowCountsBeforeUpdate_.clear();
    for (auto& s : sections_) rowCountsBeforeUpdate_.push_back(s.rows);
}

void TableView::endUpdates() {
    // A call without a matching beginUpdates is ignored, which keeps the depth from falling below
    // zero.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ == 0) applyUpdates();
}

// A change made outside a batch is wrapped in one of its own, so both cases pass through
// applyUpdates.
void TableView::recordUpdate(TableUpdate update) {
    bool alone = updateDepth_ == 0;
    if (alone) beginUpdates();
    updates_.push_back(std::move(update));
    if (alone) endUpdates();
}

void TableView::insertRowsAtIndexPaths(std::vector<IndexPath> paths, TableViewRowAnimation a) {
    recordUpdate({TableUpdate::Kind::InsertRows, std::move(paths), {}, a});
}
void TableView::deleteRowsAtIndexPaths(std::vector<IndexPath> paths, TableViewRowAnimation a) {
    recordUpdate({TableUpdate::Kind::DeleteRows, std::move(paths), {}, a});
}
void TableView::reloadRowsAtIndexPaths(std::vector<IndexPath> paths, TableViewRowAnimation a) {
    recordUpdate({TableUpdate::Kind::ReloadRows, std::move(paths), {}, a});
}
void TableView::insertSections(std::vector<int64_t> sections, TableViewRowAnimation a) {
    recordUpdate({TableUpdate::Kind::InsertSections, {}, std::move(sections), a});
}
void TableView::deleteSections(std::vector<int64_t> sections, TableViewRowAnimation a) {
    recordUpdate({TableUpdate::Kind::DeleteSections, {}, std::move(sections), a});
}
void TableView::reloadSections(std::vector<int64_t> sections, TableViewRowAnimation a) {
    recordUpdate({TableUpdate::Kind::ReloadSections, {}, std::move(sections), a});
}

// Measures the table again from the data source and checks the counts against the recorded
// changes. The new geometry is used either way; a mismatch is logged and costs the selection.
// Reload entries alter no expected count.
void TableView::applyUpdates() {
    using Kind = TableUpdate::Kind;
    std::vector<int64_t> expected = rowCountsBeforeUpdate_;
    int64_t sectionDelta = 0;
    std::vector<IndexPath> deleted, inserted;
    for (size_t i = firstPendingUpdate_; i < updates_.size(); ++i) {
        const auto& u = updates_[i];
        if (u.kind == Kind::InsertSections) sectionDelta += static_cast<int64_t>(u.sections.size());
        if (u.kind == Kind::DeleteSections) sectionDelta -= static_cast<int64_t>(u.sections.size());
        if (u.kind == Kind::InsertRows)
            inserted.insert(inserted.end(), u.indexPaths.begin(), u.indexPaths.end());
        if (u.kind == Kind::DeleteRows)
            deleted.insert(deleted.end(), u.indexPaths.begin(), u.indexPaths.end());
    }
    for (auto& ip : inserted)
        if (ip.section >= 0 && ip.section < static_cast<int64_t>(expected.size()))
            ++expected[static_cast<size_t>(ip.section)];
    for (auto& ip : deleted)
        if (ip.section >= 0 && ip.section < static_cast<int64_t>(expected.size()))
            --expected[static_cast<size_t>(ip.section)];

    auto before = rowCountsBeforeUpdate_.size();
    recycleAll();
    rebuildGeometry();
    // With 3 sections before, 2 inserted and 1 deleted, the data source must now report 4.
    bool consistent = static_cast<int64_t>(sections_.size()) == static_cast<int64_t>(before) + sectionDelta;
    if (!consistent) {
        Console::log("TableView: invalid update: " + std::to_string(sections_.size()) +
                     " sections after it, " + std::to_string(before) + " before and " +
                     std::to_string(sectionDelta) + " inserted less deleted; reloading the table");
    } else if (sectionDelta == 0) {
        for (size_t s = 0; s < sections_.size(); ++s) {
            if (sections_[s].rows == expected[s]) continue;
            Console::log("TableView: invalid update in section " + std::to_string(s) + ": " +
                         std::to_string(sections_[s].rows) + " rows after it, " +
                         std::to_string(rowCountsBeforeUpdate_[s]) + " before; reloading the table");
            consistent = false;
        }
    }
    if (!consistent || sectionDelta != 0) {
        selected_.clear();
    } else {
        // Selected rows follow the rows: deleted ones drop out, later ones shift.
        std::sort(deleted.begin(), deleted.end());
        std::sort(inserted.begin(), inserted.end());
        std::vector<IndexPath> moved;
        for (auto ip : selected_) {
            if (std::binary_search(deleted.begin(), deleted.end(), ip)) continue;
            int64_t row = ip.row;
            // Deleted paths use the old numbering, so they are compared with the row's original
            // index. With row 5 selected, deleting rows 1 and 3 moves it to 3.
            for (auto& d : deleted)
                if (d.section == ip.section && d.row < ip.row) --row;
            // Inserted paths use the new numbering and must be taken in ascending order, since
            // each shift affects the next test. From row 3, inserting at 0 gives 4, and inserting
            // at 4 then gives 5.
            for (auto& n : inserted)
                if (n.section == ip.section && n.row <= row) ++row;
            moved.push_back({ip.section, row});
        }
        std::sort(moved.begin(), moved.end());
        selected_ = std::move(moved);
    }
    setNeedsLayout();
}

std::vector<std::string> TableView::dumpAttributes() const {
    auto out = ScrollView::dumpAttributes();
    int64_t rows = 0;
    // Counts the rows of the last measured geometry, not just those on screen.
    for (auto& s : sections_) rows += s.rows;
    out.push_back("rows=" + std::to_string(rows));
    if (style_ == TableViewStyle::Grouped) out.push_back("grouped");
    if (editing_) out.push_back("editing");
    return out;
}

}  // namespace platform::ui
