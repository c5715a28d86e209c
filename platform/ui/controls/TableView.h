// TableView: a scrolling list of rows in sections, with cells made by its data source.
//
// Rows are realised lazily: a layout pass asks the data source for a cell for each row that
// intersects the visible bounds, in index-path order, and only for those; rows that scroll away
// give their cells back to a reuse pool keyed by reuse identifier (first, so the new rows can take
// them), from which dequeueReusableCellWithIdentifier hands them out again (after
// `prepareForReuse`). Pooled cells leave the view tree when the pass ends. Cells may also
// come from factories registered per identifier (the index-path form of dequeue always answers a
// cell when one is registered).
//
// Geometry: every row's height comes from the delegate (heightForRowAtIndexPath) or `rowHeight`,
// section headers and footers from the delegate or the style's defaults; reloadData asks for all
// of them once and keeps the offsets, so a scroll step touches only the rows it shows.
//
// Faults are refused with a log line and the rest goes on: a negative count of sections or rows
// counts as none, a missing cell leaves its row empty, a height that is negative or not finite is
// replaced by `rowHeight`, and an update whose counts do not add up reloads the whole table.
//
// Selection: a tap (no drag) on a row asks willSelectRowAtIndexPath (which may redirect or
// refuse), deselects the previous row (willDeselect, didDeselect) unless multiple selection is on,
// then selects and calls didSelectRowAtIndexPath. selectRowAtIndexPath / deselectRowAtIndexPath
// from code call no delegate. The row under a finger is highlighted until it lifts or drags.
//
// Updates (insert, delete, reload of rows and sections; batched by beginUpdates/endUpdates) are
// recorded with their animation kind (`updateRecords`); the rows shown are then realised again.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/controls/TableViewCell.h"

namespace platform::ui {

struct IndexPath {
    int64_t section = 0;
    int64_t row = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
    std::string toString() const;
};

enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class TableViewRowAnimation {
    Fade = 0,
    Right = 1,
    Left = 2,
    Top = 3,
    Bottom = 4,
    None = 5,
    Middle = 6,
    Automatic = 100
};
enum class TableViewScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };
enum class TableViewCellSeparatorStyle { None = 0, SingleLine = 1, SingleLineEtched = 2 };

const char* toString(TableViewRowAnimation animation);

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t numberOfSectionsInTableView(TableView& /*table*/) { return 1; }
    virtual int64_t numberOfRowsInSection(TableView& table, int64_t section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath indexPath) = 0;
    virtual std::optional<std::string> titleForHeaderInSection(TableView& /*table*/, int64_t /*section*/) {
        return std::nullopt;
    }
    virtual std::optional<std::string> titleForFooterInSection(TableView& /*table*/, int64_t /*section*/) {
        return std::nullopt;
    }
    virtual bool canEditRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) { return true; }
    virtual void commitEditingStyle(TableView& /*table*/, TableViewCellEditingStyle /*style*/,
                                    IndexPath /*indexPath*/) {}
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // No answer (nullopt): the table's own value.
    virtual std::optional<double> heightForRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {
        return std::nullopt;
    }
    virtual std::optional<double> heightForHeaderInSection(TableView& /*table*/, int64_t /*section*/) {
        return std::nullopt;
    }
    virtual std::optional<double> heightForFooterInSection(TableView& /*table*/, int64_t /*section*/) {
        return std::nullopt;
    }
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView& /*table*/, int64_t /*section*/) {
        return nullptr;
    }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView& /*table*/, int64_t /*section*/) {
        return nullptr;
    }
    virtual void willDisplayCell(TableView& /*table*/, TableViewCell& /*cell*/, IndexPath /*indexPath*/) {}
    virtual void didEndDisplayingCell(TableView& /*table*/, TableViewCell& /*cell*/,
                                      IndexPath /*indexPath*/) {}
    virtual bool shouldHighlightRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) { return true; }
    // The row to select instead, or nullopt to refuse.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView& /*table*/, IndexPath indexPath) {
        return indexPath;
    }
    virtual void didSelectRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {}
    virtual std::optional<IndexPath> willDeselectRowAtIndexPath(TableView& /*table*/, IndexPath indexPath) {
        return indexPath;
    }
    virtual void didDeselectRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {}
};

// One recorded update.
struct TableUpdate {
    enum class Kind { InsertRows, DeleteRows, ReloadRows, InsertSections, DeleteSections, ReloadSections };
    Kind kind;
    std::vector<IndexPath> indexPaths;  // row updates
    std::vector<int64_t> sections;      // section updates
    TableViewRowAnimation animation;
};

class TableView : public ScrollView {
public:
    static std::shared_ptr<TableView> make(const Rect& frame = {},
                                           TableViewStyle style = TableViewStyle::Plain);

    TableViewStyle style() const { return style_; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::weak_ptr<TableViewDataSource>& d);
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<TableViewDelegate>& d);

    // ---------------------------------------------------------------- metrics and decoration
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; }
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double h) { sectionFooterHeight_ = h; }
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double h) { estimatedRowHeight_ = h; }
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle s) { separatorStyle_ = s; }
    std::optional<Color> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<Color> c) { separatorColor_ = c; }
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(EdgeInsets i) { separatorInset_ = i; }
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> v);
    const std::shared_ptr<View>& tableHeaderView() const { return headerView_; }
    void setTableHeaderView(std::shared_ptr<View> v);
    const std::shared_ptr<View>& tableFooterView() const { return footerView_; }
    void setTableFooterView(std::shared_ptr<View> v);

    // ---------------------------------------------------------------- cells
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;
    void registerCellFactory(const std::string& reuseIdentifier, CellFactory factory);
    template <class T>
    void registerClass(const std::string& reuseIdentifier) {
        registerCellFactory(reuseIdentifier, [](const std::string& id) {
            return TableViewCell::create<T>(TableViewCellStyle::Default, id);
        });
    }
    // A pooled cell with the identifier (after prepareForReuse), or none.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(std::string_view reuseIdentifier);
    // The same, made by the registered factory when the pool is empty; none (with a log line)
    // when no factory is registered for the identifier.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(std::string_view reuseIdentifier,
                                                                     IndexPath indexPath);
    size_t reusePoolSize() const;

    // ---------------------------------------------------------------- data
    void reloadData();
    int64_t numberOfSections() const { return static_cast<int64_t>(sections_.size()); }
    int64_t numberOfRowsInSection(int64_t section) const;
    Rect rectForSection(int64_t section) const;
    Rect rectForRowAtIndexPath(IndexPath indexPath) const;
    Rect rectForHeaderInSection(int64_t section) const;
    Rect rectForFooterInSection(int64_t section) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    // The visible cell of a row (none when the row is not shown).
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath indexPath) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::shared_ptr<View> headerViewForSection(int64_t section) const;
    void scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated);

    // ---------------------------------------------------------------- selection
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }
    std::optional<IndexPath> indexPathForSelectedRow() const;
    const std::vector<IndexPath>& indexPathsForSelectedRows() const { return selected_; }
    void selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated,
                              TableViewScrollPosition position);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);
    // What a user's tap on a row does (delegate calls included).
    void userSelectRow(IndexPath indexPath);

    // ---------------------------------------------------------------- editing and updates
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(std::vector<IndexPath> paths, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(std::vector<IndexPath> paths, TableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(std::vector<IndexPath> paths, TableViewRowAnimation animation);
    void insertSections(std::vector<int64_t> sections, TableViewRowAnimation animation);
    void deleteSections(std::vector<int64_t> sections, TableViewRowAnimation animation);
    void reloadSections(std::vector<int64_t> sections, TableViewRowAnimation animation);
    const std::vector<TableUpdate>& updateRecords() const { return updates_; }

    void layoutSubviews() override;
    std::vector<std::string> dumpAttributes() const override;

    TableView(const Rect& frame, TableViewStyle style);  // use make()

protected:
    void tapped(Point point, const Touch& touch) override;
    void touchBeganAt(Point point) override;
    void touchFinished() override;

private:
    struct Section {
        int64_t rows = 0;
        double top = 0;  // of the header
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowTops;  // rows + 1 entries, absolute; the last is the footer's top
        std::optional<std::string> headerTitle, footerTitle;
    };
    struct Shown {
        IndexPath indexPath;
        std::shared_ptr<TableViewCell> cell;
        bool missing = false;  // the data source gave no cell: not asked again until a reload
    };

    void rebuildGeometry();
    double checkedHeight(std::optional<double> h, double fallback, const char* what, IndexPath where) const;
    // Gives a row's cell back to the pool. `detach` false keeps it in the view tree until the end
    // of the layout pass (see layoutSubviews), so a cell reused in the same pass never leaves it.
    void recycle(Shown& shown, bool detach = true);
    void detachPooledCells();
    void recycleAll();
    std::shared_ptr<TableViewCell> realise(IndexPath indexPath);
    void layoutHeaders(const Rect& visible);
    void applyUpdates();
    void recordUpdate(TableUpdate update);
    bool isSelected(IndexPath indexPath) const;
    void setSelectedFlag(IndexPath indexPath, bool on);

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = 44;
    double sectionHeaderHeight_ = 22;
    double sectionFooterHeight_ = 22;
    double estimatedRowHeight_ = 0;
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    std::optional<Color> separatorColor_;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    std::shared_ptr<View> backgroundView_, headerView_, footerView_;

    std::map<std::string, CellFactory, std::less<>> factories_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>, std::less<>> pool_;

    bool needsReload_ = true;
    std::vector<Section> sections_;
    std::vector<Shown> shown_, nextShown_;
    std::map<int64_t, std::shared_ptr<View>> headers_, footers_;
    std::vector<IndexPath> selected_;
    std::optional<IndexPath> highlighted_;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    bool editing_ = false;
    int updateDepth_ = 0;
    std::vector<TableUpdate> updates_;
    size_t firstPendingUpdate_ = 0;
    std::vector<int64_t> rowCountsBeforeUpdate_;
};

}  // namespace platform::ui
