// The pick-list on large catalogues: opening a dialog until it is mapped,
// against the toolkit's own one-call fill of the same strings, and the
// process's memory over many dialogs, beside dialogs built here in other call
// sequences. Runs on a private Xvfb.
#include <benchmark/benchmark.h>
// Google Benchmark goes first: X11 headers define None and Bool as macros.
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "davororuriv.h"
#include "fake_host.hpp"
#include "picklist/picklist.hpp"
#include "x_session.hpp"

namespace {

namespace fs = std::filesystem;
namespace pl = davo::picklist;
using Clock = std::chrono::steady_clock;

constexpr int kType = 'G';

// A coded catalogue of n records of type 'G', each followed by one record
// of type 'A', and the entry texts its dialog shows.
struct Catalogue {
    std::string path;
    std::vector<std::string> entries;
};

class Catalogues {
public:
    Catalogues() {
        std::string templ = (fs::temp_directory_path() / "davo-bench.XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        dir_ = templ;
    }
    ~Catalogues() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    const Catalogue& get(int n) {
        auto it = made_.find(n);
        if (it != made_.end()) return it->second;
        Catalogue c;
        c.path = (dir_ / ("catalogue" + std::to_string(n))).string();
        std::ofstream out(c.path, std::ios::binary);
        out << "* benchmark catalogue\r\n";
        for (int i = 0; i < n; ++i) {
            std::string k = std::to_string(i);
            std::string label = "IRQ line " + k + " of the test bus";
            out << "G1:" << k << "\xB3"
                << "irq" << k << "\xB3" << label << "\xB3"
                << "edge\xB3"
                << "note " << k << "\r\n";
            out << "A7:" << k << "\xB3"
                << "dev" << k << "\xB3"
                << "Device " << k << "\xB3"
                << "x\xB3"
                << "y\r\n";
            c.entries.push_back(std::move(label));
        }
        return made_.emplace(n, std::move(c)).first->second;
    }

private:
    fs::path dir_;
    std::map<int, Catalogue> made_;
};

Catalogues& catalogues() {
    static Catalogues c;
    return c;
}

xsession::Session& session() { return xsession::Session::get(); }

Widget open_list() { return XtNameToWidget(xsession::dialog_form(), "*List"); }

// Opens the pick-list on `path` and waits until its list is mapped.
void open_dialog(const std::string& path, char* ver) {
    auto& s = session();
    if (getfileinfo(path.c_str(), s.parent(), s.field(), kType, 0, ver) != 0) std::abort();
    if (!s.pump_until([] { return xsession::viewable(open_list()); }, std::chrono::seconds(60)))
        std::abort();
}

void close_dialog() {
    auto& s = session();
    s.settle();
    s.click(xsession::centre(XtNameToWidget(xsession::dialog_form(), "Cancel")));
    if (!s.pump_until([] { return xsession::dialog_shell() == nullptr; }, std::chrono::seconds(60)))
        std::abort();
    s.pump_until([&] { return !XtAppPending(s.app()); });
    fake_host::reset();
}

// The first dialog loads the list font, which the bare lists share.
void load_font() {
    if (pl::fontlist) return;
    char ver[528];
    open_dialog(catalogues().get(20).path, ver);
    close_dialog();
}

// A list made as the dialog makes its own, unrealized like the dialog's
// list while it is filled.
struct BareList {
    BareList(const BareList&) = delete;
    BareList& operator=(const BareList&) = delete;
    Widget shell, list;
    BareList() {
        load_font();
        Widget form = XmCreateFormDialog(session().parent(), const_cast<char*>("Bare"), nullptr, 0);
        shell = XtParent(form);
        Arg args[3];
        Cardinal n = 0;
        XtSetArg(args[n], XmNvisibleItemCount, 8);
        ++n;
        XtSetArg(args[n], XmNwidth, 230);
        ++n;
        if (pl::fontlist) {
            XtSetArg(args[n], XmNfontList, pl::fontlist);
            ++n;
        }
        list = XmCreateScrolledList(form, const_cast<char*>("List"), args, n);
    }
    ~BareList() { XtDestroyWidget(shell); }
};

std::vector<XmString> compound_strings(const std::vector<std::string>& texts) {
    std::vector<XmString> out;
    out.reserve(texts.size());
    for (const auto& t : texts)
        out.push_back(XmStringCreate(const_cast<char*>(t.c_str()),
                                     const_cast<char*>(XmSTRING_DEFAULT_CHARSET)));
    return out;
}

void free_strings(std::vector<XmString>& items) {
    for (XmString s : items) XmStringFree(s);
    items.clear();
}

// Seconds that one XmListAddItems call of `items` takes on a fresh list.
double one_call_fill(std::vector<XmString>& items) {
    BareList bare;
    auto t0 = Clock::now();
    XmListAddItems(bare.list, items.data(), static_cast<int>(items.size()), 0);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// getfileinfo until the dialog is mapped, with the one-call fill of the
// same strings measured beside it in every iteration.
void BM_OpenDialog(benchmark::State& state) {
    const auto& c = catalogues().get(static_cast<int>(state.range(0)));
    char ver[528];
    load_font();
    std::vector<XmString> items = compound_strings(c.entries);
    double open_seconds = 0, fill_seconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        open_dialog(c.path, ver);
        open_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.PauseTiming();
        close_dialog();
        fill_seconds += one_call_fill(items);
        state.ResumeTiming();
    }
    free_strings(items);
    state.counters["records"] = static_cast<double>(c.entries.size());
    state.counters["one_call_fill_ms"] =
        1e3 * fill_seconds / static_cast<double>(state.iterations());
    state.counters["open_over_one_call_fill"] = open_seconds / fill_seconds;
}
BENCHMARK(BM_OpenDialog)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reading the catalogue into the chain alone, without a widget.
void BM_ReadCatalogue(benchmark::State& state) {
    const auto& c = catalogues().get(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int fd = ::open(c.path.c_str(), O_RDONLY);
        if (pl::read_catalogue(fd, kType) != 0) std::abort();
        ::close(fd);
        state.PauseTiming();
        pl::freeall();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadCatalogue)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The toolkit's one-call fill alone.
void BM_OneCallFill(benchmark::State& state) {
    const auto& c = catalogues().get(static_cast<int>(state.range(0)));
    std::vector<XmString> items = compound_strings(c.entries);
    for (auto _ : state) {
        state.PauseTiming();
        auto bare = std::make_unique<BareList>();
        state.ResumeTiming();
        XmListAddItems(bare->list, items.data(), static_cast<int>(items.size()), 0);
        state.PauseTiming();
        bare.reset();
        state.ResumeTiming();
    }
    free_strings(items);
}
BENCHMARK(BM_OneCallFill)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Adding the same strings one call an item, for comparison.
void BM_ItemByItemFill(benchmark::State& state) {
    const auto& c = catalogues().get(static_cast<int>(state.range(0)));
    std::vector<XmString> items = compound_strings(c.entries);
    for (auto _ : state) {
        state.PauseTiming();
        auto bare = std::make_unique<BareList>();
        state.ResumeTiming();
        for (std::size_t i = 0; i < items.size(); ++i)
            XmListAddItemUnselected(bare->list, items[i], static_cast<int>(i) + 1);
        state.PauseTiming();
        bare.reset();
        state.ResumeTiming();
    }
    free_strings(items);
}
BENCHMARK(BM_ItemByItemFill)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value;
        if (key == "VmRSS:" && status >> value) return value;
        status.ignore(256, '\n');
    }
    return -1;
}

// Memory of the process over 1,000 dialogs opened and closed with Cancel.
void BM_OpenClose1000(benchmark::State& state) {
    const auto& c = catalogues().get(20);
    char ver[528];
    for (int i = 0; i < 50; ++i) {
        open_dialog(c.path, ver);
        close_dialog();
    }
    for (auto _ : state) {
        const long rss_before = resident_kb();
        const std::size_t heap_before = mallinfo2().uordblks;
        for (int i = 0; i < 1000; ++i) {
            open_dialog(c.path, ver);
            close_dialog();
        }
        state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - rss_before);
        state.counters["heap_growth_kb"] =
            (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap_before)) / 1024.0;
    }
}
BENCHMARK(BM_OpenClose1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same open/close cycles with dialogs built here the way the library
// builds its own, to see which call sequence keeps what: the list drawing in
// the font list of the pick-list, in a render table made once per display
// from the same font, or in the toolkit's default font; with the push
// buttons or without. Motif keeps a few hundred bytes for every widget made
// and destroyed, whatever the font is given as.
enum class ListFont { font_list, render_table, toolkit };

XmRenderTable render_table_once() {
    static XmRenderTable table = [] {
        load_font();
        Arg args[2];
        Cardinal n = 0;
        XtSetArg(args[n], XmNfontType, XmFONT_IS_FONT); ++n;
        XtSetArg(args[n], XmNfont, pl::font1); ++n;
        XmRendition r =
            XmRenditionCreate(session().parent(), const_cast<char*>(XmFONTLIST_DEFAULT_TAG), args, n);
        XmRenderTable t = XmRenderTableAddRenditions(nullptr, &r, 1, XmMERGE_REPLACE);
        XmRenditionFree(r);
        return t;
    }();
    return table;
}

void bare_cycle(const Catalogue& c, ListFont font, bool buttons) {
    auto& s = session();
    Widget form = XmCreateFormDialog(s.parent(), const_cast<char*>("Bare"), nullptr, 0);
    Widget shell = XtParent(form);
    Arg args[3];
    Cardinal n = 0;
    XtSetArg(args[n], XmNvisibleItemCount, 8); ++n;
    XtSetArg(args[n], XmNwidth, 230); ++n;
    if (font == ListFont::font_list) {
        XtSetArg(args[n], XmNfontList, pl::fontlist); ++n;
    } else if (font == ListFont::render_table) {
        XtSetArg(args[n], XmNrenderTable, render_table_once()); ++n;
    }
    Widget list = XmCreateScrolledList(form, const_cast<char*>("List"), args, n);
    std::vector<XmString> items = compound_strings(c.entries);
    XmListAddItems(list, items.data(), static_cast<int>(items.size()), 0);
    free_strings(items);
    XtManageChild(list);
    if (buttons) {
        for (const char* name : {"Ok", "Cancel"}) {
            Widget b = XmCreatePushButton(form, const_cast<char*>(name), nullptr, 0);
            XtVaSetValues(b, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, XtParent(list),
                          nullptr);
            XtManageChild(b);
        }
    }
    XtManageChild(form);
    if (!s.pump_until([&] { return xsession::viewable(list); }, std::chrono::seconds(60)))
        std::abort();
    s.settle();
    XtDestroyWidget(shell);
    s.pump_until([&] { return !XtAppPending(s.app()); });
    s.settle();
}

void BM_BareOpenClose1000(benchmark::State& state) {
    const auto font = static_cast<ListFont>(state.range(0));
    const bool buttons = state.range(1) != 0;
    const auto& c = catalogues().get(20);
    load_font();
    for (int i = 0; i < 50; ++i) bare_cycle(c, font, buttons);
    for (auto _ : state) {
        const long rss_before = resident_kb();
        const std::size_t heap_before = mallinfo2().uordblks;
        for (int i = 0; i < 1000; ++i) bare_cycle(c, font, buttons);
        state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - rss_before);
        state.counters["heap_growth_kb"] =
            (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap_before)) / 1024.0;
    }
}
BENCHMARK(BM_BareOpenClose1000)
    ->ArgNames({"font", "buttons"})
    ->Args({static_cast<int>(ListFont::font_list), 1})
    ->Args({static_cast<int>(ListFont::render_table), 1})
    ->Args({static_cast<int>(ListFont::toolkit), 1})
    ->Args({static_cast<int>(ListFont::font_list), 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One dialog made once and only unmanaged between cycles, its items replaced
// each time: no widget or window is made again.
void BM_ReusedDialog1000(benchmark::State& state) {
    auto& s = session();
    const auto& c = catalogues().get(20);
    load_font();
    Widget form = XmCreateFormDialog(s.parent(), const_cast<char*>("Reused"), nullptr, 0);
    Widget list = XmCreateScrolledList(form, const_cast<char*>("List"), nullptr, 0);
    XtVaSetValues(list, XmNvisibleItemCount, 8, XmNwidth, 230, XmNfontList, pl::fontlist, nullptr);
    XtManageChild(list);
    for (const char* name : {"Ok", "Cancel"}) {
        Widget b = XmCreatePushButton(form, const_cast<char*>(name), nullptr, 0);
        XtVaSetValues(b, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, XtParent(list), nullptr);
        XtManageChild(b);
    }
    auto cycle = [&] {
        XmListDeleteAllItems(list);
        std::vector<XmString> items = compound_strings(c.entries);
        XmListAddItems(list, items.data(), static_cast<int>(items.size()), 0);
        free_strings(items);
        XtManageChild(form);
        if (!s.pump_until([&] { return xsession::viewable(list); }, std::chrono::seconds(60)))
            std::abort();
        s.settle();
        XtUnmanageChild(form);
        s.pump_until([&] { return !XtAppPending(s.app()); });
        s.settle();
    };
    for (int i = 0; i < 50; ++i) cycle();
    for (auto _ : state) {
        const long rss_before = resident_kb();
        const std::size_t heap_before = mallinfo2().uordblks;
        for (int i = 0; i < 1000; ++i) cycle();
        state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - rss_before);
        state.counters["heap_growth_kb"] =
            (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heap_before)) / 1024.0;
    }
    XtDestroyWidget(XtParent(form));
}
BENCHMARK(BM_ReusedDialog1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
