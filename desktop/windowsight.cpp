#include "windowsight.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QRegion>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <QtQml/qqml.h>

#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace {

// A reply of xcb, freed with the C allocator it came from.
template <typename T>
struct XcbReply {
    T* data = nullptr;
    explicit XcbReply(T* reply) : data(reply) {}
    ~XcbReply() { std::free(data); }
    XcbReply(const XcbReply&) = delete;
    XcbReply& operator=(const XcbReply&) = delete;
    T* operator->() const { return data; }
    explicit operator bool() const { return data != nullptr; }
};

// The window is shown and not minimised, as Qt sees it.
bool shownByQt(const QWindow* window)
{
    return window && window->isVisible() && window->visibility() != QWindow::Minimized
           && window->visibility() != QWindow::Hidden;
}

} // namespace

// One per process: the windows being watched, the events that can change what they show and
// the pass that works out, for all of them at once, what can be seen.
class WindowSightMonitor : public QObject, public QAbstractNativeEventFilter {
public:
    // The monitor, made on first use as a child of the application.
    static WindowSightMonitor* instance()
    {
        if (!s_monitor && qGuiApp)
            s_monitor = new WindowSightMonitor(qGuiApp);
        return s_monitor;
    }
    // The monitor when there is one (none once the application is gone).
    static WindowSightMonitor* existing() { return s_monitor; }

    void add(WindowSight* sight)
    {
        if (!m_sights.contains(sight))
            m_sights.append(sight);
        watchRoot();
        schedule();
    }

    void remove(WindowSight* sight) { m_sights.removeAll(sight); }

    // A pass shortly after the last of a burst of changes.
    void schedule()
    {
        if (!m_timer.isActive())
            m_timer.start();
    }

    void evaluate()
    {
        m_timer.stop();
        const QList<QPointer<WindowSight>> sights = m_sights;
        if (sights.isEmpty())
            return;
        if (!m_connection) {
            for (const QPointer<WindowSight>& sight : sights) {
                if (sight)
                    sight->setSeen(shownByQt(sight->window()) && sight->window()->isExposed());
            }
            return;
        }
        evaluateX11(sights);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        Q_UNUSED(result);
        if (m_sights.isEmpty() || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_VISIBILITY_NOTIFY:
            schedule();
            break;
        case XCB_PROPERTY_NOTIFY:
            // The workspace shown and the window manager's stacking list live on the root.
            if (reinterpret_cast<const xcb_property_notify_event_t*>(event)->window == m_root)
                schedule();
            break;
        default:
            break;
        }
        return false;
    }

private:
    explicit WindowSightMonitor(QObject* parent) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, &WindowSightMonitor::evaluate);
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            m_connection = x11->connection();
            if (m_connection && !xcb_connection_has_error(m_connection)) {
                const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
                m_root = screen ? screen->root : 0;
            }
            if (!m_root)
                m_connection = nullptr;
        }
        qGuiApp->installNativeEventFilter(this);
    }

    ~WindowSightMonitor() override
    {
        if (qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }

    // Asks the server for the changes of the root's children (the top-level windows or their
    // frames): mapping, moving, restacking. Adds to what this connection already selects there.
    void watchRoot()
    {
        if (!m_connection || m_watchingRoot)
            return;
        m_watchingRoot = true;
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr));
        const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                              | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }

    // The root's children bottom to top, with where they lie and whether they are drawn; then,
    // for each watched window, what is left of it once the children above its own top-level
    // one are taken away.
    void evaluateX11(const QList<QPointer<WindowSight>>& sights)
    {
        xcb_connection_t* c = m_connection;
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.data);
        const int count = xcb_query_tree_children_length(tree.data);

        std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(count);
        std::vector<xcb_get_geometry_cookie_t> geometryCookies(count);
        for (int i = 0; i < count; ++i) {
            attributeCookies[i] = xcb_get_window_attributes(c, children[i]);
            geometryCookies[i] = xcb_get_geometry(c, children[i]);
        }
        struct Sighted {
            WindowSight* sight;
            xcb_window_t id;
            xcb_query_tree_cookie_t parent;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_translate_coordinates_cookie_t origin;
            xcb_get_geometry_cookie_t geometry;
        };
        std::vector<Sighted> asked;
        for (const QPointer<WindowSight>& sight : sights) {
            if (!sight)
                continue;
            QWindow* window = sight->window();
            if (!shownByQt(window) || !window->isExposed()) {
                sight->setSeen(false);
                continue;
            }
            const auto id = static_cast<xcb_window_t>(window->winId());
            asked.push_back({sight, id, xcb_query_tree(c, id), xcb_get_window_attributes(c, id),
                             xcb_translate_coordinates(c, id, m_root, 0, 0), xcb_get_geometry(c, id)});
        }

        std::vector<QRect> rects(count);
        std::vector<bool> drawn(count, false);
        for (int i = 0; i < count; ++i) {
            XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
            XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
            if (!attributes || !geometry)
                continue;
            drawn[i] = attributes->map_state == XCB_MAP_STATE_VIEWABLE
                       && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            const int border = geometry->border_width;
            rects[i] = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const QRect screenRect(0, 0, screen ? screen->width_in_pixels : 0, screen ? screen->height_in_pixels : 0);

        for (Sighted& entry : asked) {
            XcbReply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, entry.parent, nullptr));
            XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, entry.attributes, nullptr));
            XcbReply<xcb_translate_coordinates_reply_t> origin(
                xcb_translate_coordinates_reply(c, entry.origin, nullptr));
            XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, entry.geometry, nullptr));
            if (!up || !attributes || !origin || !geometry) {
                entry.sight->setSeen(false);
                continue;
            }
            // Unmapped itself or inside an unmapped frame (another workspace, minimised).
            if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                entry.sight->setSeen(false);
                continue;
            }
            // Its top-level window: itself, or the frame a window manager put it in.
            xcb_window_t top = entry.id;
            xcb_window_t parent = up->parent;
            for (int depth = 0; parent != m_root && parent != XCB_NONE && depth < 8; ++depth) {
                top = parent;
                XcbReply<xcb_query_tree_reply_t> next(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
                parent = next ? next->parent : XCB_NONE;
            }
            int index = -1;
            for (int i = 0; i < count; ++i) {
                if (children[i] == top) {
                    index = i;
                    break;
                }
            }
            QRegion left = QRegion(QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height))
                               .intersected(screenRect);
            for (int i = index + 1; index >= 0 && i < count && !left.isEmpty(); ++i) {
                if (drawn[i])
                    left -= rects[i];
            }
            entry.sight->setSeen(!left.isEmpty());
        }
    }

    static inline QPointer<WindowSightMonitor> s_monitor;
    QList<QPointer<WindowSight>> m_sights;
    QTimer m_timer;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_watchingRoot = false;
};

WindowSight::WindowSight(QObject* parent) : QObject(parent) {}

WindowSight::~WindowSight()
{
    if (WindowSightMonitor* monitor = WindowSightMonitor::existing())
        monitor->remove(this);
}

void WindowSight::setWindow(QWindow* window)
{
    if (m_window == window)
        return;
    if (m_window) {
        disconnect(m_window, nullptr, this, nullptr);
        m_window->removeEventFilter(this);
    }
    m_window = window;
    WindowSightMonitor* monitor = WindowSightMonitor::instance();
    if (m_window && monitor) {
        const auto schedule = [monitor] { monitor->schedule(); };
        connect(m_window, &QWindow::visibleChanged, this, schedule);
        connect(m_window, &QWindow::visibilityChanged, this, schedule);
        connect(m_window, &QWindow::xChanged, this, schedule);
        connect(m_window, &QWindow::yChanged, this, schedule);
        connect(m_window, &QWindow::widthChanged, this, schedule);
        connect(m_window, &QWindow::heightChanged, this, schedule);
        // Qt takes a window as exposed only when it handles the expose, which may come after
        // every other event of its showing (and after the pass they asked for).
        m_window->installEventFilter(this);
        monitor->add(this);
    } else if (WindowSightMonitor* existing = WindowSightMonitor::existing()) {
        existing->remove(this);
    }
    if (!m_window)
        setSeen(false);
    emit windowChanged();
}

bool WindowSight::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Expose) {
        if (WindowSightMonitor* monitor = WindowSightMonitor::existing())
            monitor->schedule();
    }
    return QObject::eventFilter(watched, event);
}

void WindowSight::refresh()
{
    if (WindowSightMonitor* monitor = WindowSightMonitor::instance())
        monitor->evaluate();
}

void WindowSight::setSeen(bool seen)
{
    if (m_seen == seen)
        return;
    m_seen = seen;
    emit seenChanged();
}

void WindowSight::registerQmlType()
{
    static const int type = qmlRegisterType<WindowSight>("Tovaro.Desktop", 1, 0, "WindowSight");
    Q_UNUSED(type);
}
