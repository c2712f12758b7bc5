// figure steady_poll_cpu: the CPU time of an idle, started AppModel with one identified
// USB phone, as a share of one core, over ZORBITS_BENCH_SECONDS (60 by default) of wall
// time. The model lists the devices every 3 seconds through the fake adb (a shell
// script standing in for adb); the children's CPU (the listings) is counted with the
// model's own.
#include "desktop_bench_support.h"

#include <sys/resource.h>

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorbits;
    bench::Scratch scratch;
    bench::DesktopSetup setup(scratch.path());
    QCoreApplication app(argc, argv);
    const double window = std::getenv("ZORBITS_BENCH_SECONDS") ? std::atof(std::getenv("ZORBITS_BENCH_SECONDS")) : 60;

    desktop::AppModel model(setup.options(scratch.path() / "library.db"));
    int rowChanges = 0;
    QObject::connect(&model, &desktop::AppModel::rowsChanged, [&] { ++rowChanges; });
    model.start();
    if (!bench::spinUntil([&] {
            const auto* row = model.row(setup.phoneId);
            return row && app::connected(*row);
        })) {
        std::fprintf(stderr, "the phone was not identified on USB\n");
        return 1;
    }
    bench::idle(1);  // the start's own work settles
    const int changesBefore = rowChanges;
    const double self0 = cpuSeconds(RUSAGE_SELF), children0 = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    bench::idle(window);
    const double seconds = static_cast<double>(wall.elapsed()) / 1000;
    const double self = cpuSeconds(RUSAGE_SELF) - self0, children = cpuSeconds(RUSAGE_CHILDREN) - children0;
    std::fprintf(stderr, "idle %.1f s: model %.3f s CPU, device listings %.3f s CPU, %d row changes\n", seconds, self,
                 children, rowChanges - changesBefore);
    std::printf("figure steady_poll_cpu: %.2f %% (goal <= 0.5)\n", 100 * (self + children) / seconds);
    return 0;
}
