// The record manager's status for a result code of the database: what a
// caller is told when a statement fails.
#pragma once

namespace oahoa::recman::detail {

int statusOf(int rc);

}  // namespace oahoa::recman::detail
