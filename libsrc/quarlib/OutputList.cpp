/*
 * Keeps typed parameters in a singly linked list behind an empty head node and writes them in
 * order as text, as a table or to a FITS image. Add stores a copy that the list owns, with a type
 * code that later picks the cast of the void pointer. Add, Push and the output methods share one
 * cursor, so calling an output method inside a Push loop leaves that loop at the end.
 */
#include "classes.h"

namespace {

// element must really point to a ListElement of T: nothing here can detect a wrong type code
// passed to Add.
template <class T>
void* copy_as(void* element)
{
    return new ListElement<T>(*static_cast<ListElement<T>*>(element));
}

// Calls f with the element cast to its real type.
template <class F>
void with_element(Entry_struct* node, F&& f)
{
    switch (node->type) {
    case TYPE_CODE_STRING: f(static_cast<STRIN*>(node->element)); break;
    case TYPE_CODE_DOUBLE: f(static_cast<DOUBLE*>(node->element)); break;
    case TYPE_CODE_INT: f(static_cast<INTEGER*>(node->element)); break;
    case TYPE_CODE_SHORT: f(static_cast<SHORT*>(node->element)); break;
    default: break;
    }
}

} // namespace

OutputList::OutputList() : first(new Entry_struct{nullptr, 0, nullptr}), current(first) {}

OutputList::~OutputList()
{
    Entry_struct* node = first;
    while (node) {
        Entry_struct* next = node->next;
        if (node->element)
            with_element(node, [](auto* e) { delete e; });
        delete node;
        node = next;
    }
}

void OutputList::Add(void* element, int type)
{
    void* copy = nullptr;
    switch (type) {
    case TYPE_CODE_STRING: copy = copy_as<string>(element); break;
    case TYPE_CODE_DOUBLE: copy = copy_as<double>(element); break;
    case TYPE_CODE_INT: copy = copy_as<int>(element); break;
    case TYPE_CODE_SHORT: copy = copy_as<short>(element); break;
    default:
        std::printf("type %d unknown, add element to a list failed\n", type);
        return;
    }
    // Append at the true end, wherever a traversal left the cursor.
    while (current->next)
        current = current->next;
    current->next = new Entry_struct{copy, type, nullptr};
    current = current->next;
}

void OutputList::Reset() { current = first; }

// Steps first, then reports: after Reset the first call lands on the first added element. Returns
// 1 at the end and leaves the cursor on the last node.
int OutputList::Push()
{
    if (!current->next)
        return 1;
    current = current->next;
    return 0;
}

void OutputList::FileOutput(FILE* file)
{
    Reset();
    while (Push() == 0)
        with_element(current, [file](auto* e) { e->file_output(file, ""); });
}

void OutputList::TableOutput(FILE* file)
{
    Reset();
    while (Push() == 0) {
        char const* word = current->type == TYPE_CODE_STRING   ? "\\char"
                           : current->type == TYPE_CODE_DOUBLE ? "\\float"
                                                               : "\\int";
        with_element(current, [file, word](auto* e) { e->file_output(file, word); });
    }
}

void OutputList::FitsOutput(FitsOutputImage* image)
{
    Reset();
    while (Push() == 0)
        with_element(current, [image](auto* e) { e->fits_output(image); });
}
