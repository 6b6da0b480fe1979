// Sweeps, solution slots and points: the protocol through which every analysis
// writes its results. Sweeps open outermost first, slots are defined before
// the first point, each point follows its sweep value, sweeps close innermost
// first; the first point of an innermost sweep opens a plot.
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gendata/gendata.h"
#include "output/output_stack.h"
#include "sym/sym.h"
#include "utils/records.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

// Both hooks are file-wide and shared by all handles. While id_namer is null, out_open_sweep opens
// its sweep without a variable name, so no sweep value is written with the points.
OutputIdNamer id_namer = nullptr;
// Value-initialised, so each callback starts null; the callers test a callback before using it.
OutputSweepCalls sweep_calls{};

// Ends the process with status 1 instead of returning, so a switch case that ends in it cannot
// fall through.
[[noreturn]] void internal_error(int line)
{
    std::fprintf(stderr, "serious internal error in file `%s' at line %d\n", __FILE__, line);
    std::exit(1);
}

char *copy(const char *text) { return text ? StringSave(text) : nullptr; }

// Tells the sweeps that must leave the head's current_sweep_name alone. A sweep without a variable
// name does not count as one.
bool optimisation_sweep(const out_sweep *s)
{
    const char *name = s ? s->variable_name : nullptr;
    return name && (!std::strcmp(name, "mcTrial") || !std::strcmp(name, "optIter") || !std::strcmp(name, "Nsample"));
}

// Takes the sweep's current value. Every sweep remembers its last value (an
// outer sweep's value heads each plot); only an outer sweep, whose values are
// taken as its inner sweeps open, also lists them, for the plot of its own
// that the nutmeg dialect writes at its close. The innermost sweep takes a
// value per point and lists none, so a run of millions of points keeps no
// memory per point.
int append_value(out_sweep *s, bool listed)
{
    // No value has been set yet. That is a success, and value_count stays as it was.
    if (s->value_type == 0)
        return 1;
    bool complex_value = s->value_type == SYM_COMPLEX;
    // Listed values take one double each when real and two when complex, so a change of kind after
    // the first value would break the stride of the list.
    if (s->value_count > 0 && complex_value != static_cast<bool>(s->values_complex))
        internal_error(__LINE__);
    if (listed) {
        int width = complex_value ? 2 : 1;
        if (s->listed_count + 1 > s->value_capacity) {
            // Capacity counts values, not doubles: 32 at first, then 64, 128 and so on. Two
            // doubles are reserved per value, so the same capacity holds for real and complex
            // lists.
            long long capacity = s->value_capacity ? s->value_capacity * 2 : 32;
            auto *grown = static_cast<double *>(MMrealloc(s->values, static_cast<size_t>(capacity) * 2 * sizeof(double)));
            if (!grown) {
                PrintErrorMessages(9, nullptr, nullptr);
                return 0;
            }
            s->values = grown;
            s->value_capacity = capacity;
        }
        s->values[s->listed_count * width] = s->value[0];
        if (complex_value)
            s->values[s->listed_count * width + 1] = s->value[1];
        ++s->listed_count;
    }
    s->values_complex = complex_value;
    s->last_value[0] = s->value[0];
    s->last_value[1] = complex_value ? s->value[1] : 0.0;
    ++s->value_count;
    return 1;
}

// The storage block also holds the indices, the name and attribute tables and their texts, so one
// free releases all of them. Clearing the descriptor drops the pointers into that block and sets
// count to 0, which makes the point writer skip the slot.
void free_slot(out_solution_descriptor &slot)
{
    MMfree(slot.storage);
    slot = {};
}

// Length of the texts of a table as packed by pack_texts, terminators included.
size_t packed_length(const char *const *texts, int count, bool absent_is_empty)
{
    size_t length = 0;
    for (int j = 0; j < count; ++j)
        if (texts && texts[j])
            length += std::strlen(texts[j]) + 1;
        else if (absent_is_empty)
            length += 1;
    return length;
}

// Copies the texts one after another from `at`; table[j] points at the j-th
// copy. An absent text becomes "" or stays null.
char *pack_texts(const char *const *texts, int count, bool absent_is_empty, char **table, char *at)
{
    for (int j = 0; j < count; ++j) {
        const char *text = texts && texts[j] ? texts[j] : absent_is_empty ? "" : nullptr;
        if (!text) {
            table[j] = nullptr;
            continue;
        }
        size_t length = std::strlen(text) + 1;
        std::memcpy(at, text, length);
        table[j] = at;
        at += length;
    }
    return at;
}

// Sizes and lays out the one block of a slot: indices, name table, attribute
// table (when given), then the texts. Pointer tables stay 8-byte aligned.
bool fill_slot(out_solution_descriptor &d, int count, const char *const *names, const int *indices,
               const char *const *attributes)
{
    size_t ucount = static_cast<size_t>(count);
    // Rounds the index bytes up to a whole number of pointers, so that the name table behind them
    // is aligned. With 8-byte pointers, three 4-byte indices take 12 bytes and are padded to 16.
    size_t index_bytes = (ucount * sizeof(int) + sizeof(char *) - 1) / sizeof(char *) * sizeof(char *);
    size_t tables = (attributes ? 2 : 1) * ucount * sizeof(char *);
    size_t total = index_bytes + tables + packed_length(names, count, true) +
                   (attributes ? packed_length(attributes, count, false) : 0);
    char *block = static_cast<char *>(MMalloc(total));
    if (!block)
        return false;
    d.storage = block;
    d.indices = reinterpret_cast<int *>(block);
    d.names = reinterpret_cast<char **>(block + index_bytes);
    d.attributes = attributes ? d.names + ucount : nullptr;
    char *text = block + index_bytes + tables;
    text = pack_texts(names, count, true, d.names, text);
    if (attributes)
        pack_texts(attributes, count, false, d.attributes, text);
    // Without given indices a value's index is its position. The largest index is kept because the
    // point writer sizes its buffer for widened values by it: a largest index of 2 needs three
    // complex values, or six doubles.
    for (int j = 0; j < count; ++j) {
        d.indices[j] = indices ? indices[j] : j;
        if (d.indices[j] > d.largest_index)
            d.largest_index = d.indices[j];
    }
    return true;
}

// Empties the slots but keeps the array and slot_count, so the slots can be defined again without
// growing it. The array itself goes in out_free_sweep.
void free_slots(sweep *head)
{
    for (int i = 0; i < head->slot_count; ++i)
        free_slot(head->slots[i]);
}

void free_out_sweep(out_sweep *s)
{
    MMfree(s->title);
    MMfree(s->variable_name);
    MMfree(s->values);
    MMfree(s);
}

// An auxiliary head's own writer takes precedence over the handle's rawfile. The result is null
// when there is neither, so callers test it.
wrd_file *writer_of(int handle, sweep *head) { return head->aux_writer ? head->aux_writer : out_handle_rawfile(handle); }

// Under the nutmeg dialect an outer sweep's values become a plot of their own.
void write_sweep_values_plot(int handle, sweep *head, out_sweep *s)
{
    wrd_file *w = writer_of(handle, head);
    if (!w || s->listed_count == 0)
        return;
    // The list runs from the innermost sweep outwards, so following next from this sweep counts
    // the sweeps that enclose it.
    int outer = 0;
    for (out_sweep *o = s->next; o; o = o->next)
        ++outer;
    wrd_init(s->title, 1, s->values_complex ? kRawComplex : kRawReal, outer, w);
    declare_output_variable(0, s->variable_name ? s->variable_name : "", 0, 0, nullptr, w);
    int width = s->values_complex ? 2 : 1;
    for (long long k = 0; k < s->listed_count; ++k)
        wrd_point(s->values + k * width, s->values_complex ? kRawValueComplex : kRawValueReal, w);
    wrd_end(w);
}

// Closes the head's innermost sweep, for main and auxiliary heads alike. With main_head set it
// also runs the closing callback, releases the slots, and frees the head with its last sweep, so
// the caller must not use the head afterwards without fetching it again.
void close_sweep(int handle, sweep *head, const char *newTitle, bool main_head)
{
    out_sweep *s = head->sweep_parameters;
    // Sweeps from shared_list onwards are borrowed from another head, which still uses them, so
    // they are neither closed nor freed here.
    if (!s || s == head->shared_list)
        return;
    // Called before anything is released, so the callback still finds the sweep, its values and
    // the slots in place.
    if (main_head && sweep_calls.closing)
        sweep_calls.closing(head);
    MMfree(head->current_sweep_name);
    head->current_sweep_name = nullptr;
    // The title is replaced before the sweep's values are written, so an outer sweep's own plot
    // carries the new one.
    if (newTitle) {
        MMfree(s->title);
        s->title = copy(newTitle);
    }
    // The flag is set while a plot is open for the innermost sweep. Clearing it here sends the
    // close of the enclosing sweep to the other branch, unless a new inner sweep writes points
    // first.
    if (head->inner_sweep_open) {
        head->inner_sweep_open = 0;
        MMfree(head->output_kinds);
        head->output_kinds = nullptr;
        head->output_kind_count = 0;
        if (head->values_per_point > 0) {
            run_control_set_kill_active(0);
            if (wrd_file *w = writer_of(handle, head))
                wrd_end(w);
            auto *leaf = static_cast<ZVdataNode *>(head->dataset_leaf);
            // Only a leaf with a change still open is ended. This function returns no status, so a
            // failure is recorded against the handle instead.
            if (leaf && leaf->in_change && !ZVvar_end_change(leaf))
                out_dataset_write_failed(handle);
            run_control_set_kill_active(1);
        }
        head->dataset_leaf = nullptr;
        // The main head's slots go with each innermost sweep that wrote points, so an analysis
        // defines them again for its next one. An auxiliary head keeps its definitions until it is
        // freed.
        if (main_head)
            free_slots(head);
    } else if (out_handle_nutmeg(handle)) {
        write_sweep_values_plot(handle, head, s);
    }
    head->sweep_parameters = s->next;
    free_out_sweep(s);
    // The handle's reference to the head is cleared before the memory is released, so that the
    // handle is not left pointing at a freed head.
    if (main_head && !head->sweep_parameters) {
        out_clear_sweep_head_of(handle, head);
        out_free_sweep(head);
    }
}



// Puts the new sweep at the front of the head's list, which makes it the innermost. Texts are
// copied, but the variable's id is kept as a pointer and must stay valid as long as the sweep.
out_sweep *open_sweep_on(sweep *head, const char *title, const char *variableName, const ceh_id *variable,
                         int independent)
{
    if (!head)
        return nullptr;
    auto *s = static_cast<out_sweep *>(MMcalloc(1, sizeof(out_sweep)));
    if (!s) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    s->title = copy(title ? title : "");
    s->variable_name = copy(variableName);
    s->independent = independent;
    s->has_indep_variable = variableName != nullptr;
    s->needs_indep_variable = 1;
    // out_set_sweep_value advances the counter, so the first value set gets number 0.
    s->counter = -1;
    s->id = variable;
    // The enclosing sweep's value is taken at this moment, so it must be set before the inner
    // sweep opens. An outer sweep set to 25, then to 50, with an inner sweep opened after each,
    // lists 25 and 50.
    if (head->sweep_parameters && !append_value(head->sweep_parameters, true)) {
        free_out_sweep(s);
        return nullptr;
    }
    if (!optimisation_sweep(s)) {
        MMfree(head->current_sweep_name);
        // The name has to be copied, because out_get_name_indices returns a static buffer that its
        // next call overwrites.
        head->current_sweep_name = copy(out_get_name_indices(s->title, nullptr, nullptr));
    }
    s->next = head->sweep_parameters;
    head->sweep_parameters = s;
    return s;
}

} // namespace

void out_set_sweep_calls(const OutputSweepCalls &calls) { sweep_calls = calls; }

// Works on the current handle and creates its sweep head when there is none. The opened callback
// runs only once the sweep is on the list.
out_sweep *out_open_sweep_named(const char *optimiserName, const char *title, const char *variableName,
                                const ceh_id *variable, int independent)
{
    sweep *head = out_ensure_sweep_head(out_current_handle());
    out_sweep *s = open_sweep_on(head, title, variableName, variable, independent);
    if (s && sweep_calls.opened)
        sweep_calls.opened(head);
    return s;
}

out_sweep *out_open_sweep(const char *optimiserName, const char *title, const ceh_id *variable, int independent)
{
    // This buffer lives only for the call. That is enough, since open_sweep_on copies the name
    // into the sweep.
    char name[1024];
    const char *variableName = variable && id_namer ? id_namer(variable, name, sizeof name) : nullptr;
    return out_open_sweep_named(optimiserName, title, variableName, variable, independent);
}

// Sets the value that the next point, or the next inner sweep, will take. A null value keeps the
// previous value and type but still advances the counter.
void out_set_sweep_value(out_sweep *s, const ip_pvalue *value)
{
    if (!s)
        return;
    if (value) {
        // A sweep value is a scalar; an array value ends the program, as does a type other than
        // integer, real or complex.
        if (value->ndims != 0)
            internal_error(__LINE__);
        switch (value->type) {
        case SYM_INTEGER:
            s->value_type = SYM_INTEGER;
            s->value[0] = value->value.i;
            s->value[1] = 0.0;
            break;
        case SYM_REAL:
            s->value_type = SYM_REAL;
            s->value[0] = value->value.r;
            s->value[1] = 0.0;
            break;
        case SYM_COMPLEX:
            s->value_type = SYM_COMPLEX;
            s->value[0] = value->value.c[0];
            s->value[1] = value->value.c[1];
            break;
        default:
            internal_error(__LINE__);
        }
    }
    ++s->counter;
}

void out_set_mixer_index_values(out_sweep *s, int count, const int *indices)
{
    if (!s)
        return;
    // The count is held between 0 and 13: 15 indices keep the first 13, and a negative count keeps
    // none.
    s->mixer_count = count < 0 ? 0 : (count > 13 ? 13 : count);
    for (int i = 0; i < s->mixer_count; ++i)
        s->mixer[i] = indices[i];
}

// With 0, out_write_solution_vector_aux leaves out the sweep counter that it otherwise writes
// ahead of the sweep value outside the nutmeg dialect.
void out_needs_indep_variable(out_sweep *s, int flag)
{
    if (s)
        s->needs_indep_variable = flag;
}

// Ends the current plot and continues in a fresh sweep with the same title, variable and value.
// The old pointer is invalid afterwards. Mixer indices are not carried over, and
// needs_indep_variable is back at 1.
out_sweep *out_reopen_sweep(out_sweep *s, int counter)
{
    if (!s)
        return nullptr;
    // Everything needed later is copied out first, because out_close_sweep frees the sweep and its
    // texts.
    std::string title = s->title;
    std::string name = s->variable_name ? s->variable_name : "";
    bool has_name = s->variable_name != nullptr;
    const ceh_id *id = s->id;
    int independent = s->independent;
    int type = s->value_type;
    double value[2] = {s->value[0], s->value[1]};
    out_close_sweep(s, nullptr);
    out_sweep *reopened = out_open_sweep_named("", title.c_str(), has_name ? name.c_str() : nullptr, id, independent);
    if (!reopened)
        return nullptr;
    // Together with the increment below, this leaves the counter as if the restored value had just
    // been set: reopening with 4 gives 5.
    reopened->counter = counter;
    reopened->value_type = type;
    reopened->value[0] = value[0];
    reopened->value[1] = value[1];
    ++reopened->counter;
    return reopened;
}

void out_close_sweep(out_sweep *s, const char *newTitle)
{
    // Only the innermost sweep of the current handle can be closed. A call with another sweep is
    // ignored, which keeps the list in order.
    sweep *head = out_sweep_head();
    if (!head || !s || head->sweep_parameters != s)
        return;
    close_sweep(out_current_handle(), head, newTitle, true);
}

// Defines what one entry of the solution array holds, replacing an earlier definition. It returns
// -1 when memory runs out and otherwise 0, also when the slot is out of range or deselected.
int out_define_solution_aux(sweep *head, int slot, int rawType, int count, int flags, const char *const *names,
                            const int *indices, int plot, int grid, int mixOperation,
                            const char *const *attributes)
{
    if (!head || slot < 0 || slot >= kSolutionSlotCount)
        return 0;
    // Depends on the range check above, since slot indexes the selection array. A deselected slot
    // is left as it was.
    if (gCircuit && gCircuit->OutputSelection && gCircuit->OutputSelection[slot] == 0)
        return 0;
    if (slot >= head->slot_count) {
        auto *grown = static_cast<out_solution_descriptor *>(
            MMrealloc(head->slots, static_cast<size_t>(slot + 1) * sizeof(out_solution_descriptor)));
        if (!grown) {
            PrintErrorMessages(9, nullptr, nullptr);
            return -1;
        }
        // Clears the added descriptors, including those skipped over, so that they count as empty.
        // Growing from 2 slots to hold slot 5 clears numbers 2 to 5.
        std::memset(grown + head->slot_count, 0, (slot + 1 - head->slot_count) * sizeof(out_solution_descriptor));
        head->slots = grown;
        head->slot_count = slot + 1;
    }
    out_solution_descriptor &d = head->slots[slot];
    // Releases the block of an earlier definition before the new one is filled in.
    free_slot(d);
    d.flags = flags;
    d.plot = plot;
    d.grid = grid;
    d.raw_type = rawType;
    d.mix_operation = mixOperation;
    // Below any valid index, so the first index stored replaces it.
    d.largest_index = -1;
    if (count > 0 && !fill_slot(d, count, names, indices, attributes)) {
        free_slot(d);
        PrintErrorMessages(9, nullptr, nullptr);
        return -1;
    }
    // Set only after fill_slot has succeeded, so a nonzero count implies that names and indices
    // are in place.
    d.count = count > 0 ? count : 0;
    return 0;
}

int out_define_solution(int slot, int rawType, int count, int flags, const char *const *names, const int *indices,
                        int plot, int grid, int mixOperation, const char *const *attributes)
{
    sweep *head = out_ensure_sweep_head(out_current_handle());
    return out_define_solution_aux(head, slot, rawType, count, flags, names, indices, plot, grid, mixOperation,
                                   attributes);
}

// Writes one point to the dataset, when the handle has one, and to the rawfile. Values go out in a
// fixed order: counter, sweep value, mixer indices, then the slots by ascending number. It returns
// 0, or 4 when a step failed.
int out_write_solution_vector_aux(int handle, sweep *head, void *const *solution, const int *outputKinds)
{
    if (!head)
        return 4;
    out_sweep *inner = head->sweep_parameters;
    // The first point after a sweep opens also opens its plot, so the slots must be defined by
    // then.
    if (!head->inner_sweep_open && !begin_inner_sweep(handle, head, outputKinds))
        return 4;
    // Taken before the early return below, so the sweep's last value and count advance even when
    // the point has nothing to write.
    if (inner && inner->has_indep_variable && !append_value(inner, false))
        return 4;
    if (!solution || head->values_per_point <= 0)
        return 0;
    // After a flush of the dataset the open plot finds its variable again.
    if (!head->dataset_leaf && head->values_per_point > 0 && out_handle_dataset_manager(handle) &&
        zvvar_find_node(handle, head, outputKinds) != 0)
        return 4;
    int status = head->dataset_leaf ? zvvar_write_point(head, solution) : 0;
    wrd_file *w = writer_of(handle, head);
    if (!w)
        return status;
    // Numeric values of a point share one kind: if the point is complex, the counter, sweep value,
    // mixer indices and real slots are written as complex too. String and 16-byte slots keep their
    // own kinds.
    bool complex_point = head->point_complex;
    int kind = complex_point ? kRawValueComplex : kRawValueReal;
    // The rawfile gets every value of the point even when the dataset refused
    // one, so that its points stay whole.
    int raw_status = 0;
    // After the first failed write the remaining ones are skipped, and the failure is remembered
    // for the return value.
    auto write = [&](int count, const void *values, int value_kind) {
        if (raw_status == 0 && wrd_partial_point(count, values, value_kind, w) != 0)
            raw_status = 4;
    };
    bool nutmeg = out_handle_nutmeg(handle);
    if (inner && inner->has_indep_variable) {
        // In a real point with counter 3, sweep value 0.5 and mixer indices 1 and -1, the values
        // 3, 0.5, 1 and -1 come before the slots.
        if (!nutmeg && inner->needs_indep_variable && !inner->independent) {
            double index[2] = {static_cast<double>(inner->counter), 0.0};
            write(1, index, kind);
        }
        double value[2] = {inner->value[0], inner->value_type == SYM_COMPLEX ? inner->value[1] : 0.0};
        if (!complex_point && inner->value_type == SYM_COMPLEX)
            internal_error(__LINE__);
        write(1, value, kind);
        // Sized for the complex case, where 1 and -1 are laid out as 1, 0, -1, 0. A real point
        // uses only the first half.
        std::vector<double> mixers(2 * inner->mixer_count, 0.0);
        for (int i = 0; i < inner->mixer_count; ++i)
            mixers[complex_point ? 2 * i : i] = inner->mixer[i];
        if (inner->mixer_count)
            write(inner->mixer_count, mixers.data(), kind);
    }
    for (int slot = 0; slot < head->slot_count && slot < kSolutionSlotCount; ++slot) {
        const out_solution_descriptor &d = head->slots[slot];
        // A slot that is undefined, or for which the caller passes no values, adds nothing to the
        // point.
        if (d.count == 0 || !solution[slot])
            continue;
        if (d.flags & kOutString) {
            write(d.count, solution[slot], kRawValueString);
        } else if (d.flags & kOutByte16) {
            write(d.count, solution[slot], kRawValueByte16);
        } else if (d.flags & kOutComplex) {
            if (!complex_point)
                internal_error(__LINE__);
            write(d.count, solution[slot], kRawValueComplex);
        } else if (complex_point) {
            // A real slot inside a complex point is widened with zero imaginary parts.
            std::vector<double> widened(2 * (d.largest_index + 1), 0.0);
            const double *values = static_cast<const double *>(solution[slot]);
            // Real parts go to the even elements: values 5 and 7 at indices 0 and 1 become 5, 0,
            // 7, 0.
            for (int j = 0; j < d.count; ++j)
                widened[2 * d.indices[j]] = values[d.indices[j]];
            write(d.count, widened.data(), kRawValueComplex);
        } else {
            write(d.count, solution[slot], kRawValueReal);
        }
    }
    // A dataset failure takes precedence over a rawfile failure.
    return status ? status : raw_status;
}

namespace {
OutputPointObserver point_observer = nullptr;
} // namespace

void out_set_point_observer(OutputPointObserver observer) { point_observer = observer; }

// Writes a point to the current handle. A nonzero observer answer replaces the write altogether,
// so neither the written callback nor the point check runs. Callers must tell kOutSweepCut, a
// request to stop the sweep, from the error status 4.
int out_write_solution_vector(void *const *solution, const int *outputKinds)
{
    // An observer's answer 2 takes the point and ends the analysis's sweep,
    // as a failed yield trial under UseShortcut asks.
    if (point_observer)
        if (int answer = point_observer(out_sweep_head(), solution))
            return answer == 2 ? kOutSweepCut : 0;
    run_control_set_kill_active(0);
    int status = out_write_solution_vector_aux(out_current_handle(), out_sweep_head(), solution, outputKinds);
    run_control_set_kill_active(1);
    if (status == 0 && sweep_calls.written)
        sweep_calls.written(out_sweep_head(), solution);
    // A yield run tests its goals at every point written; a check that
    // answers 0 (a failed trial under UseShortcut) ends the analysis's sweep.
    if (status == 0 && gCircuit && gCircuit->SweepPointCheck && gCircuit->SweepPointCheck() == 0)
        return kOutSweepCut;
    return status;
}

// Frees a head and what it owns. Sweeps from shared_list onwards belong to another head and are
// left alone.
void out_free_sweep(sweep *head)
{
    if (!head)
        return;
    while (head->sweep_parameters && head->sweep_parameters != head->shared_list) {
        out_sweep *s = head->sweep_parameters;
        head->sweep_parameters = s->next;
        free_out_sweep(s);
    }
    free_slots(head);
    MMfree(head->slots);
    MMfree(head->output_kinds);
    MMfree(head->current_sweep_name);
    if (head->aux_writer) {
        // The path is copied because the writer is gone after wrd_close. Removal has to follow the
        // close, since the file stands under its temporary name until then. Only paths containing
        // the marker that out_init_sweep_aux puts into its generated names are deleted.
        std::string path = head->aux_writer->path ? head->aux_writer->path : "";
        wrd_close(head->aux_writer);
        if (path.find("$$$") != std::string::npos)
            std::remove(path.c_str());
    }
    MMfree(head);
}

// Turns a sweep title into a short name and extracts the bracketed indices. "AC Sweep1[2][5] freq"
// gives "Sweep1.AC", count 2 and indices 2 and 5; a title without a blank, such as "Sweep1[2]",
// gives "Sweep1". The result is valid until the next call.
const char *out_get_name_indices(const char *title, int *count, int *indices)
{
    static std::string result;
    std::string text = title ? title : "";
    size_t first_blank = text.find(' ');
    std::string subject;
    std::string suffix;
    if (first_blank == std::string::npos) {
        subject = text;
    } else {
        size_t start = first_blank + 1;
        size_t end = text.find(' ', start);
        subject = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        suffix = "." + text.substr(0, first_blank);
    }
    std::string stripped;
    int groups = 0;
    for (size_t i = 0; i < subject.size(); ++i) {
        if (subject[i] != '[') {
            stripped += subject[i];
            continue;
        }
        // One number is stored per bracket group with no limit, so the caller's array must have
        // room for all groups in the title. The conversion stops at the closing bracket.
        if (indices)
            indices[groups] = std::atoi(subject.c_str() + i + 1);
        ++groups;
        size_t close = subject.find(']', i);
        // An unclosed bracket ends the scan and drops the rest: "a[3" gives "a" with index 3.
        if (close == std::string::npos)
            break;
        i = close;
    }
    if (count)
        *count = groups;
    result = stripped + suffix;
    return result.c_str();
}

void set_output_id_namer(OutputIdNamer namer) { id_namer = namer; }

// Creates a head for plots written beside the main analysis, to be released through
// out_uninit_sweep_aux. Sharing 0 borrows the main head's sweeps without the innermost, 2 borrows
// none, and other values borrow all of them.
sweep *out_init_sweep_aux(int handle, int sharing, const char *rawfilePath)
{
    auto *head = static_cast<sweep *>(MMcalloc(1, sizeof(sweep)));
    if (!head) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    // Only the current handle's main head can be reached here, so for another handle nothing is
    // shared.
    sweep *main_head = handle == out_current_handle() ? out_sweep_head() : nullptr;
    out_sweep *list = main_head ? main_head->sweep_parameters : nullptr;
    if (sharing == 0 && list)
        list = list->next;
    else if (sharing == 2)
        list = nullptr;
    // Both start at the same sweep. Sweeps opened later go in front of shared_list, which marks
    // where the head's own sweeps end and the borrowed ones begin.
    head->sweep_parameters = head->shared_list = list;
    if (wrd_file *primary = out_handle_rawfile(handle)) {
        std::string path;
        if (rawfilePath) {
            path = rawfilePath;
        } else {
            const char *directory = std::getenv("TMPDIR");
            path = std::string(directory && *directory ? directory : "/tmp") + "/$$$XXXXXX";
            // mkstemp fills in the X characters of the path and creates the file, which reserves
            // the name. The descriptor is closed again because wrd_open works from the path.
            int fd = mkstemp(path.data());
            if (fd < 0) {
                SystemErrorMessage(4, "Cannot create a temporary file `%s'", path.c_str());
                MMfree(head);
                return nullptr;
            }
            close(fd);
        }
        // Takes over the primary's format, precision and dialect, so that the finished plots can
        // later be appended byte for byte.
        head->aux_writer = wrd_open(path.c_str(), "", primary->ascii, primary->precision, primary->nutmeg, 2);
        if (!head->aux_writer) {
            MMfree(head);
            return nullptr;
        }
        // The file holds plots only: the header the writer began with goes, so
        // the appended plots read as more plots of the primary rawfile.
        std::fflush(head->aux_writer->stream);
        // The flush comes first, or buffered header bytes would reach the file after the cut.
        // Rewinding makes the next plot start at offset 0 instead of leaving a gap as long as the
        // header.
        std::rewind(head->aux_writer->stream);
        if (ftruncate(fileno(head->aux_writer->stream), 0) != 0)
            SystemErrorMessage(3, "Cannot truncate `%s'", path.c_str());
    }
    return head;
}

// Has no variable id and does not run the opened callback, unlike the opening of a sweep on the
// main head.
out_sweep *out_open_sweep_aux(sweep *head, const char *title, const char *variableName, int independent)
{
    return open_sweep_on(head, title, variableName, nullptr, independent);
}

void out_set_sweep_value_aux(sweep *head, const ip_pvalue *value)
{
    // Without a sweep of its own, the auxiliary head has a borrowed one in front. Setting that
    // would advance the counter of the main analysis.
    if (head && head->sweep_parameters && head->sweep_parameters != head->shared_list)
        out_set_sweep_value(head->sweep_parameters, value);
}

// Passing false keeps the head and its slot definitions after the last sweep closes, so further
// sweeps can be opened on it.
void out_close_sweep_aux(int handle, sweep *head, const char *newTitle)
{
    if (head)
        close_sweep(handle, head, newTitle, false);
}

// Appends the auxiliary plots at the primary rawfile's current write position and frees the head.
// The head is gone on return whatever the status, so the caller must not use it again.
int out_uninit_sweep_aux(int handle, sweep *head)
{
    if (!head)
        return 0;
    int status = 0;
    wrd_file *primary = out_handle_rawfile(handle);
    if (primary && head->aux_writer && head->aux_writer->stream) {
        run_control_set_kill_active(0);
        // The file is read back through a second stream, which sees only what the writer has
        // already flushed.
        std::fflush(head->aux_writer->stream);
        // Until it closes, the writer's file stands under its temporary name.
        wrd_file *aux = head->aux_writer;
        FILE *in = std::fopen(aux->temporary_path ? aux->temporary_path : aux->path, "rb");
        if (!in) {
            PrintErrorMessages(4, nullptr, "    Cannot append auxiliary rawfile to primary\n");
            status = 4;
        } else {
            char block[512];
            size_t got;
            // Copies in blocks of up to 512 bytes. A short write ends the copy with status 4, and
            // the blocks already appended stay in the primary.
            while ((got = std::fread(block, 1, sizeof block, in)) > 0)
                if (std::fwrite(block, 1, got, primary->stream) != got) {
                    PrintErrorMessages(4, nullptr, "    Cannot append auxiliary rawfile to primary\n");
                    status = 4;
                    break;
                }
            std::fclose(in);
            std::fflush(primary->stream);
        }
        run_control_set_kill_active(1);
    }
    // Comes after the copy, because freeing the head closes the writer and removes a generated
    // temporary file.
    out_free_sweep(head);
    return status;
}
