#include "searchreport.h"

namespace {

// Set by the main thread before the search runs; the search runs on it too.
SearchListener listener = nullptr;

}  // namespace

void setSearchListener(SearchListener newListener) { listener = newListener; }

void reportSearchStep(SearchEvent event, const char* text, const char* version, const char* refusal) {
    if (listener) listener({event, text ? text : "", version ? version : "", refusal});
}
