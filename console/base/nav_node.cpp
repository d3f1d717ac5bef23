/*
 * Turns a node number into its icon's resource path: 3 gives :/icons/node03.svg.
 */
#include "console/base/nav_node.h"

namespace bastivo {

QString NodeIconPath(int node) {
  return QStringLiteral(":/icons/node%1.svg").arg(node, 2, 10, QLatin1Char('0'));
}

}  // namespace bastivo
