// The one place that knows every page class of the main window.
#pragma once

class QWidget;

namespace bastivo {

class CPage;

// The page of a navigation node, created hidden inside `parent`; an empty
// page where the node's page does not exist yet.
CPage* CreateNodePage(int node, QWidget* parent);

}  // namespace bastivo
