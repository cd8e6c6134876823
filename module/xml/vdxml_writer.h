#pragma once
// The writer's one layout: two blanks of indentation per level, CR LF line ends, the declaration on a
// line of its own, text elements on one line, elements with children opening and closing on their own.
#include "vdxml_node.h"

namespace vdxml {

// Appends the serialised subtree of `node`, standing at `depth` (the root at 0), to `out`.
void write_node(const VDXML_node* node, int depth, VDXML_text& out);

}  // namespace vdxml
