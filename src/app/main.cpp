// velto: the router's update tool on the command line.
#include <csignal>
#include <iostream>

#include "app/cli.h"
#include "app/operation_setup.h"
#include "app/usage.h"
#include "platform/devdir/simulator_process.h"

// Declares the global options and every command, parses the arguments, and checks what the parser
// cannot check. It then sets up the simulator with its own scratch folder when asked, runs the one
// chosen command, and returns that command's exit status.
int main(int argc, char** argv) {
  using namespace velto::app;
#ifdef SIGPIPE
  // A reader that went away (a closed pipe, `| head`) makes a write fail, not the program end:
  // a router being flashed is finished whoever still reads what is said of it.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  CLI::App app{"Velto Update: firmware update and calibration tool for the Mobile WiFi router",
               "velto"};
  // Exactly one command must be named. Fallthrough lets global options typed after the command's
  // name still reach this parser.
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(ExitStatusHelp());
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  AddVersionFlag(app);

  GlobalOptions options;
  auto* port = app.add_option("--port", options.port, PortOptionHelp())->check(PortOptionCheck());
  auto* device = app.add_option("--device", options.device, "Serial device path of the router");
  // Each of these excludes() calls rejects the pairing at parse time, before any command runs.
  port->excludes(device);
  auto* device_dir = app.add_option("--device-dir", options.device_dir,
                                    "Device directory standing for the host's devices "
                                    "(default: $VELTO_DEVICE_DIR)");
  device_dir->excludes(device);
  auto* at = app.add_option("--at", options.at,
                            "Only the router plugged in at this location (velto ports shows "
                            "where each router is)");
  at->excludes(port)->excludes(device);
  auto* simulate = app.add_option("--simulate", options.simulate_routers,
                                  "Run the command against the router simulator: N routers, "
                                  "each plugged in at its own place (default 1)")
                       ->expected(0, 1)
                       ->default_str("1")
                       // Any number is taken as the count and judged after parsing: a count
                       // out of range must not be read as the command's name.
                       ->check(CLI::Number);
  // The simulator supplies its own device directory (see the Start below), so any explicit choice
  // of port, device or device directory conflicts with it.
  simulate->excludes(device)->excludes(device_dir)->excludes(port);
  app.add_option("--sim-scenario", options.sim_scenario, "Scenario file for --simulate")
      ->needs(simulate)
      ->check(CLI::ExistingFile);
  app.add_option("--channel", options.channel, "Channel 0 to 7")->check(CLI::Range(0, 7));
  app.add_flag(
      "--json", options.json,
      "Print JSON lines on standard output, each with a kind, ending with one result line");
  app.add_flag("--verbose", options.verbose, "Trace every step on standard error");
  app.add_option("--spc", options.spc, "Six-digit service programming code (default 000000)")
      ->check([](const std::string& v) {
        // A CLI11 check accepts by returning an empty string. For example, "004217" passes, while
        // "12345" and "12a456" both get the message.
        return v.size() == 6 && v.find_first_not_of("0123456789") == std::string::npos
                   ? std::string()
                   : std::string("must be six decimal digits");
      });

  app.add_option("--package", options.package_dir,
                 "Firmware package folder to use instead of the package built into the program")
      ->check(CLI::ExistingDirectory);
  app.add_option("--link-timing", options.link_timing,
                 "When a reply counts as complete: fast (at its frame) or literal (when the "
                 "input stops growing); default $VELTO_LINK_TIMING, else fast")
      ->check(CLI::IsMember({"fast", "literal"}));

  // Each Register call adds its command to the app and lets the runner learn which command was
  // chosen.
  CommandRunner runner;
  RegisterInfoCommand(app, runner);
  RegisterNvCommand(app, runner);
  RegisterEfsCommand(app, runner);
  RegisterMacCommand(app, runner);
  RegisterConfigCommand(app, runner);
  RegisterPortsCommand(app, runner);
  RegisterPackageCommand(app, runner);
  RegisterWebVersionCommand(app, runner);
  RegisterCalibrationCommands(app, runner);
  RegisterFlashCommand(app, runner);
  RegisterDownloadCommand(app, runner);
  RegisterResetCommand(app, runner);
  RegisterUpdateCommands(app, runner);
  RegisterWatchCommand(app, runner);
  RegisterBackupsCommand(app, runner);
  std::vector<std::string> help_words;
  // The help command is added after all the commands and keeps its own positional words. It is
  // answered before anything else is set up.
  auto* help = app.add_subcommand("help", "Show the help of velto or of one command");
  help->add_option("command", help_words, "The command (and subcommand) to explain");

  try {
    // Help and version requests go through app.exit, which prints them and returns their status.
    // Every other parse error goes to ReportUsageError.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return ReportUsageError(app, argc, argv, e);
  }
  // Asking for help never starts the simulator or runs a command.
  if (help->parsed()) return PrintHelpOf(app, help_words);
  options.command = CommandName(app);
  options.typed.assign(argv, argv + argc);
  options.simulate = simulate->count() > 0;
  // The count is range-checked here because the parser only checks that it is a number. For
  // example, --simulate 9 gives "--simulate takes 1 to 8 routers, not 9" and the usage status,
  // plus a result line under --json.
  if (options.simulate && (options.simulate_routers < 1 || options.simulate_routers > 8)) {
    const std::string error =
        "--simulate takes 1 to 8 routers, not " + std::to_string(options.simulate_routers);
    std::cerr << "velto: " << error << '\n';
    if (options.json) PrintResultLine(options.command, kExitUsage, error);
    return kExitUsage;
  }
  // A runner that tests false after parsing ends the run with the usage status, before any folder
  // or simulator is set up.
  if (!runner) return kExitUsage;
  // Declared before the scratch folder and the context, so the simulator is destroyed after both
  // of them.
  velto::platform::devdir::SimulatorProcess simulator;
  // A simulated router's calibration never mixes with a real router's: the simulated run keeps
  // its archive and saved copy in a folder of its own, left in place when something failed.
  std::optional<ScratchFolder> simulated_home;
  if (options.simulate) {
    // The folder is created before the simulator starts, and the command's archive and work roots
    // are then pointed inside it.
    simulated_home.emplace("velto-simulate-", ScratchFolder::Leftover::kKeptForUser);
    if (!simulated_home->ok()) {
      const std::string why = simulated_home->unusable();
      const std::string error = why.empty() ? "cannot create a folder for the simulated run in the "
                                              "temporary folder"
                                            : "no folder for the simulated run: " + why;
      std::cerr << "velto: " << error << '\n';
      if (options.json) PrintResultLine(options.command, kExitFailure, error);
      return kExitFailure;
    }
    options.archive_root = (simulated_home->path() / "archive").string();
    options.work_root = (simulated_home->path() / "work").string();
  }
  if (options.simulate) {
    std::string error;
    // The scenario is empty unless --sim-scenario was given, and that option can only appear
    // together with --simulate.
    if (!simulator.Start(options.sim_scenario, options.simulate_routers, error)) {
      std::cerr << "velto: " << error << '\n';
      if (options.json) PrintResultLine(options.command, kExitFailure, error);
      return kExitFailure;
    }
    // This replaces the device directory. That is consistent because --simulate excludes an
    // explicit --device-dir.
    options.device_dir = simulator.device_dir();
  }
  CommandContext context(options);
  const int status = runner(context);
  // A stopped run either touched nothing or finished its router: nothing to look into.
  if (simulated_home && status != kExitOk && status != kExitUsage && status != kExitInterrupted) {
    simulated_home->Keep();
    context.Note("the simulated run's archive and work folder are kept in " +
                 simulated_home->path().string());
  }
  // Printed after any note, so under --json the result line is the last line.
  context.PrintResultLine(status);
  return status;
}
