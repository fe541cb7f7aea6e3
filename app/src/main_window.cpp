#include "app/main_window.h"

#include "app_core/statement_lines.h"
#include "platform/save_target.h"

#include "app/accessibility.h"
#include "app/colours.h"
#include "app/focus_frame.h"
#include "app/frame_style.h"
#include "app/results_view.h"
#include "app/return_key.h"
#include "app/window_placement.h"
#include "app_core/app_title.h"
#include "common/settings_keys.h"
#include "platform/save_target.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <limits>

// The program's built-in resources (the window icon) live in a static library,
// whose registration the linker drops unless it is called by name.
static void initResources() {
    Q_INIT_RESOURCE(strandel);
}

namespace strandel {

namespace {

// Positions and sizes come in twips: 15 twips make one pixel at 96 dots per
// inch; Qt scales the pixels for the screen's resolution.
constexpr int kTwipsPerPixel = 15;

int pixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

QRect twipsRect(int left, int top, int width, int height) {
    return {pixels(left), pixels(top), pixels(width), pixels(height)};
}

QFont arialBold(qreal points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

const QString kSourceListTip = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out "
    "of window to reveal full names.");
const QString kResultListTip =
    QStringLiteral("Move | line to right and out of window to reveal full names.");
constexpr int kColumnWidthTwips = 7000;

// One frame style for every window, owned by the application so that it
// outlives the widgets that use it.
QStyle* frameStyle() {
    static QPointer<FrameStyle> shared;
    if (shared.isNull()) {
        shared = new FrameStyle();
        shared->setParent(QCoreApplication::instance());
    }
    return shared;
}

// Fills the widget's background with white, the design colour of the window
// surface and of the plain controls on it on a light desktop.
void paintWhite(QWidget* widget) {
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Window);
    QPalette white = widget->palette();
    white.setColor(QPalette::Window, Qt::white);
    widget->setPalette(white);
}

// Shows each path as one isolated run, and ends the reach of every
// directional control character in it right where it stands: a name cannot
// reorder the rest of its row, nor show its own characters in another order
// ("\u202eRTL.txt" reads "RTL.txt"). Only the display changes; the rows keep
// their text.
class IsolatedPathDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant& value, const QLocale& locale) const override {
        const QString path = QStyledItemDelegate::displayText(value, locale);
        constexpr char16_t kPopDirectionalFormatting = u'\u202c';
        constexpr char16_t kLeftToRightIsolate = u'\u2066';
        constexpr char16_t kFirstStrongIsolate = u'\u2068';
        constexpr char16_t kPopDirectionalIsolate = u'\u2069';
        QString shown;
        shown.reserve(path.size() + 2);
        shown.append(QChar(kFirstStrongIsolate));
        for (const QChar c : path) {
            const char16_t code = c.unicode();
            if (code == kPopDirectionalIsolate)
                shown.append(QChar(kLeftToRightIsolate));  // so it cannot close the run early
            shown.append(c);
            if (code == u'\u202a' || code == u'\u202b' || code == u'\u202d' || code == u'\u202e')
                shown.append(QChar(kPopDirectionalFormatting));
            else if (code >= kLeftToRightIsolate && code <= kFirstStrongIsolate)
                shown.append(QChar(kPopDirectionalIsolate));
        }
        shown.append(QChar(kPopDirectionalIsolate));
        return shown;
    }
};

// Both lists are set up alike; the results list uses a view that keeps no
// state for each row, since it may hold tens of millions.
template <typename View>
View* makeListView(QWidget* parent, const char* name, const QString& toolTip, QRect geometry) {
    auto* view = new View(parent);
    view->setObjectName(QLatin1String(name));
    view->setGeometry(geometry);
    view->setFont(arialBold(9));
    view->setToolTip(toolTip);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTextElideMode(Qt::ElideNone);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsMovable(false);
    view->viewport()->setMouseTracking(true);
    return view;
}

}  // namespace

Form1::Form1(Platform& platform, SettingsStore& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_eventLoop(platform.eventLoop),
      m_platform{platform.dialogs, platform.clipboard, platform.fileSystem, platform.shell,
                 m_eventLoop,      platform.random,    platform.environment},
      m_settings(settings) {
    setObjectName(QStringLiteral("Form1"));
    // The restart points of the files the runs read stay in the cache folder
    // for the runs of later sessions.
    m_restartPoints->setCacheFolder(RestartPointStore::defaultCacheFolder());
    // A result row's origin, as the results list keeps it.
    m_resultOrigins = [this](int row) -> std::optional<ResultOrigin> {
        const std::optional<ResultsModel::Origin> origin = m_results.originOf(row);
        if (!origin || origin->line == 0)
            return std::nullopt;
        return ResultOrigin{origin->path, origin->line};
    };
    ::initResources();
    installAccessibility();
    buildControls();
    connectControls();
    // Centred before the start-up sequence runs, so that a report of one of
    // its steps appears over the window's place, not at the screen's corner.
    if (const QScreen* shownOn = screen())
        move(shownOn->availableGeometry().center() - rect().center());
}

Form1::~Form1() = default;

QPushButton* Form1::addButton(const char* name, const QString& caption, QRect geometry) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setFont(arialBold(11.25));
    if (isLightDesktop(QApplication::palette())) {
        QPalette white = button->palette();
        white.setColor(QPalette::Button, Qt::white);
        button->setPalette(white);
    }
    button->setAutoDefault(false);
    button->setMouseTracking(true);
    button->installEventFilter(this);
    PressOnReturn(button);
    m_buttons.append(button);
    return button;
}

void Form1::buildControls() {
    resize(pixels(8040), pixels(9330));
    setFont(arialBold(9));
    // On a dark desktop the plain look takes the desktop's own colours: white
    // surfaces would carry the desktop's light text.
    const bool white = isLightDesktop(QApplication::palette());
    if (white)
        paintWhite(this);
    setMouseTracking(true);

    m_listView1 =
        makeListView<QTreeView>(this, "ListView1", kSourceListTip, twipsRect(120, 120, 7800, 1815));
    m_listView1->setModel(&m_sourceList);
    m_listView1->setItemDelegate(new IsolatedPathDelegate(m_listView1));
    // Rows are never dragged out of the list; it only takes drops of files.
    m_listView1->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_listView1->setDragEnabled(false);
    m_listView1->setAcceptDrops(true);
    m_listView1->viewport()->setAcceptDrops(true);
    m_listView1->viewport()->installEventFilter(this);
    m_listView1->installEventFilter(this);

    auto* addFiles = addButton("PushButton1", QStringLiteral("Add Text File(s)"),
                               twipsRect(120, 2010, 3840, 405));
    auto* addFolder = addButton("PushButton3", QStringLiteral("Add All Text File(s) In Folder"),
                                twipsRect(4080, 2010, 3840, 405));
    auto* start = addButton("PushButton2", QStringLiteral("Start Filtering"),
                            twipsRect(120, 5370, 7800, 405));

    m_frame1 = new QGroupBox(QStringLiteral("Filter Options"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    m_frame1->setGeometry(twipsRect(120, 3000, 7800, 2250));
    m_frame1->setStyle(frameStyle());
    m_frame1->setMouseTracking(true);
    m_frame1->installEventFilter(this);

    m_option1 = new QRadioButton(
        QStringLiteral("Put lines containing this character or characters in results:"), m_frame1);
    m_option1->setObjectName(QStringLiteral("Option1"));
    m_option1->setGeometry(twipsRect(240, 300, 5535, 255));
    m_option1->setChecked(true);
    m_text1 = new QLineEdit(m_frame1);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(twipsRect(480, 600, 6690, 375));
    m_option2 = new QRadioButton(
        QStringLiteral("Put lines not containing this character or characters in results:"),
        m_frame1);
    m_option2->setObjectName(QStringLiteral("Option2"));
    m_option2->setGeometry(twipsRect(240, 1080, 6030, 255));
    m_text2 = new QLineEdit(m_frame1);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setGeometry(twipsRect(480, 1380, 6690, 375));
    // A rule text may be of any length; a cut text would match lines it does
    // not occur in.
    for (QLineEdit* text : {m_text1, m_text2})
        text->setMaxLength(std::numeric_limits<int>::max());
    m_check6 = new QCheckBox(QStringLiteral("Match case"), m_frame1);
    m_check6->setObjectName(QStringLiteral("Check6"));
    m_check6->setGeometry(twipsRect(240, 1860, 1455, 255));
    if (white) {
        for (QWidget* plain : {static_cast<QWidget*>(m_frame1), static_cast<QWidget*>(m_option1),
                               static_cast<QWidget*>(m_option2), static_cast<QWidget*>(m_check6)})
            paintWhite(plain);
    }

    m_listView2 = makeListView<ResultsView>(this, "ListView2", kResultListTip,
                                            twipsRect(120, 5895, 7800, 1815));
    m_listView2->setModel(&m_results);
    m_listView2->viewport()->installEventFilter(this);
    // The column of the rows' files, while it shows, reads as the paths do.
    m_listView2->setItemDelegateForColumn(1, new IsolatedPathDelegate(m_listView2));
    buildResultsMenu();

    auto* save = addButton("PushButton4", QStringLiteral("Save Results As New Text File"),
                           twipsRect(120, 7800, 3840, 405));
    auto* clearResults =
        addButton("PushButton5", QStringLiteral("Clear List"), twipsRect(4080, 7800, 3840, 405));
    auto* clearSources =
        addButton("PushButton6", QStringLiteral("Clear List"), twipsRect(120, 2520, 3840, 405));
    auto* samples = addButton("PushButton8", QStringLiteral("Load Sample/Example Files"),
                              twipsRect(4080, 2520, 3840, 405));
    auto* pruneContaining = addButton("PushButton19", QStringLiteral("Remove Results Containing X"),
                                      twipsRect(120, 8310, 3840, 405));
    auto* pruneNotContaining =
        addButton("PushButton20", QStringLiteral("Remove Results Not Containing X"),
                  twipsRect(4080, 8310, 3840, 405));
    auto* copy = addButton("PushButton18", QStringLiteral("Copy Results To Clipboard"),
                           twipsRect(120, 8820, 3840, 405));
    auto* help =
        addButton("PushButton22", QStringLiteral("Help"), twipsRect(4080, 8820, 3840, 405));

    const QList<QWidget*> tabOrder = {m_listView1,  addFiles, addFolder,       start,
                                      m_option1,    m_text1,  m_option2,       m_text2,
                                      m_listView2,  save,     clearResults,    m_check6,
                                      clearSources, samples,  pruneContaining, pruneNotContaining,
                                      copy,         help};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder.at(i), tabOrder.at(i + 1));

    // Screen readers name the lists by their headers and the text boxes by
    // the captions of their rules.
    m_listView1->setAccessibleName(QStringLiteral("Text File(s)"));
    m_listView2->setAccessibleName(QStringLiteral("Result(s)"));
    // Without descriptions of their own, the lists would be described by
    // their tool tips, which speak of dragging a column divider.
    m_listView1->setAccessibleDescription(
        QStringLiteral("The text files to filter, one path a row, read in this order"));
    m_listView2->setAccessibleDescription(
        QStringLiteral("The lines that passed the filter, one line a row"));
    m_text1->setAccessibleName(m_option1->text());
    m_text2->setAccessibleName(m_option2->text());
    // The two "Clear List" buttons are told apart by what they empty.
    clearSources->setAccessibleDescription(QStringLiteral("Empties the list of text files"));
    clearResults->setAccessibleDescription(QStringLiteral("Empties the list of results"));

    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        m_designedPlaces.append({control, control->geometry()});
    setMinimumSize(usableMinimumSize());

    m_focusFrame = new FocusFrame(this);
    for (QWidget* control : tabOrder)
        m_focusFrame->watch(control);
}

QSize Form1::usableMinimumSize() const {
    // A list stays usable while it shows its header and two rows.
    const int rowHeight = m_listView2->fontMetrics().height() + 4;
    const int listMinimum = rowHeight + 4 + 2 * rowHeight + 2 * m_listView2->frameWidth();
    const int designedList = pixels(1815);
    return {kDesignedSize.width(),
            kDesignedSize.height() - 2 * std::max(0, designedList - listMinimum)};
}

void Form1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void Form1::layoutControls() {
    const int extraWidth = width() - kDesignedSize.width();
    const int extraHeight = height() - kDesignedSize.height();
    // Room gained goes a third to the source list and the rest to the results
    // list; room lost is taken from both alike.
    const int sourceExtra = extraHeight >= 0 ? extraHeight / 3 : extraHeight / 2;
    const int resultsExtra = extraHeight - sourceExtra;
    QRect sourceList;
    QRect resultsList;
    for (const auto& [control, designed] : std::as_const(m_designedPlaces)) {
        if (control == m_listView1)
            sourceList = designed;
        else if (control == m_listView2)
            resultsList = designed;
    }
    for (const auto& [control, designed] : std::as_const(m_designedPlaces)) {
        QRect place = designed;
        if (control == m_listView1) {
            place.adjust(0, 0, extraWidth, sourceExtra);
        } else if (control == m_listView2) {
            place.translate(0, sourceExtra);
            place.adjust(0, 0, extraWidth, resultsExtra);
        } else if (designed.top() > resultsList.bottom()) {
            place.translate(0, sourceExtra + resultsExtra);
        } else if (designed.top() > sourceList.bottom()) {
            place.translate(0, sourceExtra);
        }
        control->setGeometry(place);
    }
    // The columns widen with their lists, never below their designed width.
    const int widened = std::max(0, extraWidth);
    if (widened != m_columnsWidened && m_sourceList.columnCount() > 0 &&
        m_results.columnCount() > 0) {
        for (QTreeView* list : {m_listView1, static_cast<QTreeView*>(m_listView2)})
            list->setColumnWidth(0, std::max(1, list->columnWidth(0) + widened - m_columnsWidened));
        m_columnsWidened = widened;
    }
}

void Form1::showPlaced() {
    // Until the window has been shown its frame is unknown: the estimate is a
    // usual title bar and border, corrected once the real frame is known.
    const int border = 4;
    const int titleBar = std::max(30, style()->pixelMetric(QStyle::PM_TitleBarHeight) + border);
    placeOnScreen(QMargins(border, titleBar, border, border));
    m_checkPlacement = true;
    show();
}

void Form1::placeOnScreen(QMargins frame) {
    const QRect available = screen()->availableGeometry();
    const QRect place = placeWindow(kDesignedSize, frame, available);
    // On a screen smaller than the usable minimum the window still fits.
    setMinimumSize(usableMinimumSize().boundedTo(place.size()));
    setGeometry(place);
}

void Form1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!m_checkPlacement || !isVisible())
        return;
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    if (outer == inner)
        return;
    m_checkPlacement = false;
    if (!screen()->availableGeometry().contains(outer))
        placeOnScreen(QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                               outer.right() - inner.right(), outer.bottom() - inner.bottom()));
}

void Form1::connectControls() {
    const auto wire = [this](const char* name, void (Form1::*handler)()) {
        auto* button = findChild<QPushButton*>(QLatin1String(name));
        connectCommand(button, &QPushButton::clicked, [this, handler] { (this->*handler)(); });
    };
    wire("PushButton1", &Form1::PushButton1_Click);
    wire("PushButton2", &Form1::PushButton2_Click);
    wire("PushButton3", &Form1::PushButton3_Click);
    wire("PushButton4", &Form1::PushButton4_Click);
    wire("PushButton5", &Form1::PushButton5_Click);
    wire("PushButton6", &Form1::PushButton6_Click);
    wire("PushButton8", &Form1::PushButton8_Click);
    wire("PushButton18", &Form1::PushButton18_Click);
    wire("PushButton19", &Form1::PushButton19_Click);
    wire("PushButton20", &Form1::PushButton20_Click);
    wire("PushButton22", &Form1::PushButton22_Click);

    // Return in a rule's text box runs that rule: it selects the rule, then
    // clicks the button, whose click runs the filter under the guard.
    auto* start = findChild<QPushButton*>(QStringLiteral("PushButton2"));
    for (const auto& [text, option] :
         {std::pair{m_text1, m_option1}, std::pair{m_text2, m_option2}})
        connect(text, &QLineEdit::returnPressed, start, [start, option = option] {
            option->setChecked(true);
            start->click();
        });

    // The highlighted row is the current row: a row the view selects without
    // moving its current row there (a press beside the rows, then a release
    // on a row) becomes current, so Delete removes the row the user sees.
    QItemSelectionModel* selection = m_listView1->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this, selection] {
        const QModelIndexList selected = selection->selectedRows();
        if (selected.size() == 1 && selected.first() != selection->currentIndex())
            selection->setCurrentIndex(selected.first(), QItemSelectionModel::NoUpdate);
    });
    connectCommand(m_listView1, &QAbstractItemView::doubleClicked,
                   [this](const QModelIndex&) { ListView1_DblClick(); });
    connectCommand(m_listView1, &QAbstractItemView::pressed, [this](const QModelIndex& index) {
        ListView1_ItemClick(ListPosition::fromRow(index.row()));
    });
}

void Form1::queueCommand(std::function<void()> command) {
    QMetaObject::invokeMethod(
        this, [command = std::move(command)] { handleEvent(command); }, Qt::QueuedConnection);
}

void Form1::openPaths(const QStringList& paths, const QStringList& unusable) {
    if (!paths.isEmpty() || !unusable.isEmpty())
        queueCommand([this, paths, unusable] { addPaths(paths, unusable); });
}

void Form1::Form_Load() {
    GuardedProcedure load = guard(QStringLiteral("Form1.Form_Load"));
    load.step(load_lines::kAppearance, [&] { applyAppearance(); });
    load.step(load_lines::kCaption, [&] { setWindowTitle(kDisplayName); });
    load.step(load_lines::kIcon, [&] { setWindowIcon(QIcon(QStringLiteral(":/strandel.ico"))); });
    load.step(load_lines::kApplicationTitle,
              [&] { m_applicationTitle = ShortenTitle(kDisplayName); });
    load.step(load_lines::kHandPointer, [&] { loadHandPointer(); });
    load.step(load_lines::kMakersPage, [&] { openMakersPage(); });
    QString snapshot;
    load.step(load_lines::kReadSnapshot,
              [&] { snapshot = m_settings.get(settings::kSnapshot, QString()); });
    if (snapshot.isEmpty())
        load.step(load_lines::kRecordSamples, [&] { recordSampleFiles(); });
    load.step(load_lines::kSourceColumn, [&] {
        m_sourceList.addColumn(QStringLiteral("Text File(s)"));
        m_listView1->setColumnWidth(0, pixels(kColumnWidthTwips) + m_columnsWidened);
    });
    load.step(load_lines::kResultsColumn, [&] {
        m_results.addColumn(QStringLiteral("Result(s)"));
        m_listView2->setColumnWidth(0, pixels(kColumnWidthTwips) + m_columnsWidened);
        if (m_settings.get(settings::kShowOrigins, settings::kShowOriginsDefault) ==
            settings::kShowOriginsOn)
            showOrigins(true);
    });
}

void Form1::announceInterruptedSaves() {
    const QList<InterruptedSave> saves = findInterruptedSaves();
    if (saves.isEmpty())
        return;
    QStringList lines;
    for (const InterruptedSave& save : saves)
        lines.append(QStringLiteral("The save of %1 was cut off when the program last ended, "
                                    "and the file may be incomplete. Its old content is kept in %2")
                         .arg(save.target, save.keptCopy));
    m_platform.dialogs.message(lines.join(QStringLiteral("\r\n")), m_applicationTitle,
                               MessageButtons::Ok, MessageIcon::Warning);
    markInterruptedSavesSeen(saves);
}

// Nothing is asked and nothing waits: a command that is yielding is unwound at
// its yield, before it can go on or show its completion message.
void Form1::Form_Unload() {
    m_eventLoop.end();
    m_platform.environment.endProgram();
}

void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    Form_Unload();
}

GuardedProcedure Form1::guard(const QString& shortName) {
    return GuardedProcedure(m_platform.dialogs, locationId(kWindowProject, shortName));
}

MessageAnswer Form1::say(const QString& text, MessageButtons buttons) {
    // No message after the close, also on a path that does not yield first.
    m_eventLoop.throwIfEnding();
    return m_platform.dialogs.message(text, m_applicationTitle, buttons, MessageIcon::None);
}

void Form1::setMousePointer(MousePointer pointer) {
    m_mousePointer = pointer;
    switch (pointer) {
        case MousePointer::Hourglass:
            setCursor(Qt::WaitCursor);
            break;
        case MousePointer::Custom:
            if (m_handCursor)
                setCursor(*m_handCursor);
            else
                unsetCursor();
            break;
        case MousePointer::Default:
            unsetCursor();
            break;
    }
}

void Form1::PushButton_MouseMove() {
    if (m_mousePointer != MousePointer::Hourglass)
        setMousePointer(MousePointer::Custom);
}

void Form1::Form_MouseMove() {
    if (m_mousePointer != MousePointer::Hourglass)
        setMousePointer(MousePointer::Default);
}

void Form1::Frame1_MouseMove() {
    Form_MouseMove();
}

void Form1::ListView2_MouseMove() {
    Form_MouseMove();
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
    // Moves over a control that the control leaves unhandled come here as
    // well; only the window's own surface turns the pointer into the arrow.
    if (childAt(event->position().toPoint()) == nullptr)
        Form_MouseMove();
    QWidget::mouseMoveEvent(event);
}

// True for a pointer move that reached the frame from one of its controls.
bool Form1::overFrameControl(QEvent* event) const {
    if (event->type() != QEvent::MouseMove)
        return false;
    const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
    return m_frame1->childAt(position) != nullptr;
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove || type == QEvent::Enter) {
        if (qobject_cast<QPushButton*>(watched) != nullptr)
            PushButton_MouseMove();
        else if (watched == m_frame1 && !overFrameControl(event))
            Frame1_MouseMove();
        else if (watched == m_listView2->viewport())
            ListView2_MouseMove();
    }
    if (watched == m_listView1->viewport() || watched == m_listView1) {
        bool handled = false;
        handleEvent([&] { handled = listView1Event(event); });
        return handled;
    }
    if (m_listView2 != nullptr && (watched == m_listView2->viewport() || watched == m_listView2)) {
        bool handled = false;
        handleEvent([&] { handled = listView2Event(watched, event); });
        if (handled)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

ListPosition Form1::Current() const {
    const QModelIndex current = m_listView1->currentIndex();
    if (!current.isValid() || !m_listView1->selectionModel()->isSelected(current))
        return {};
    return ListPosition::fromRow(current.row());
}

void Form1::Select(ListPosition position) {
    const QModelIndex index = m_sourceList.indexOf(position);
    if (index.isValid())
        m_listView1->setCurrentIndex(index);
}

void Form1::EnsureVisible(ListPosition position) {
    const QModelIndex index = m_sourceList.indexOf(position);
    if (index.isValid())
        m_listView1->scrollTo(index);
}

ListPosition Form1::RowAt(const QPoint& position) const {
    if (!m_listView1->viewport()->rect().contains(position))
        return {};
    const QModelIndex index = m_listView1->indexAt(position);
    return index.isValid() ? ListPosition::fromRow(index.row()) : ListPosition();
}

FilterRule Form1::currentRule() const {
    FilterRule rule;
    rule.kind =
        m_option1->isChecked() ? FilterRule::Kind::Containing : FilterRule::Kind::NotContaining;
    rule.text = m_option1->isChecked() ? m_text1->text() : m_text2->text();
    rule.matchCase = m_check6->isChecked();
    return rule;
}

}  // namespace strandel
