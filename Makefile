# Entry point: `make` builds the plug-in, `make preview` renders the preview pictures and the
# legend, `make test` builds everything and runs every test, `make dist` packs the plug-in for
# players. Each target builds only what it needs; `make test` builds everything.
BUILD := build
JOBS ?= 2
# The build's own make runs below this one: no "Entering directory" lines from it.
MAKEFLAGS += --no-print-directory

.PHONY: all build test preview dist bench soak clean setup

all: build

setup:
	@scripts/setup

$(BUILD)/CMakeCache.txt: | setup
	@echo "make: configuring $(BUILD)" >&2
	@cmake --preset default >/dev/null

# Commands of one build tree may run at once: their builds take turns (scripts/build-lock). What
# the build does goes to standard error: make dist's output is the package's names.
build: setup $(BUILD)/CMakeCache.txt
	@scripts/build-lock $(BUILD) cmake --build $(BUILD) -j $(JOBS) --target vantor >&2

# One test run at a time per build tree, and none passes if a module ended early
# (scripts/run-tests).
test: setup $(BUILD)/CMakeCache.txt
	scripts/build-lock $(BUILD) cmake --build $(BUILD) -j $(JOBS)
	scripts/run-tests $(BUILD) $(JOBS)

# The script builds the simulated game, the plug-in and the preview module, nothing else, and
# prints only its own lines on standard output.
preview: setup $(BUILD)/CMakeCache.txt
	@BUILD=$(BUILD) scripts/preview --all

# dist/vantor-hud-VERSION.zip, VERSION from `git describe --tags --always`.
dist: build
	@scripts/dist $(BUILD) dist

# The build tree's Wine server outlives its last program by a few seconds and can still write
# into the prefix while it is removed: it is ended first, unless a command still uses it.
clean:
	@if [ -d $(BUILD) ] && users=$$(scripts/xdisplay users $(BUILD)) && [ -n "$$users" ]; then \
	  echo "make clean: processes $$(echo $$users) still use $(BUILD); let them finish" >&2; exit 1; \
	fi
	@if [ -d $(BUILD)/wineprefix ]; then \
	  scripts/xdisplay stop $(BUILD); \
	  export WINEPREFIX=$(abspath $(BUILD))/wineprefix; \
	  wineserver -k 2>/dev/null; timeout 30 wineserver -w 2>/dev/null; true; \
	fi
	rm -rf $(BUILD) out dist

# The frame's cost on the recording device; the figures land in out/bench.json, written whole or
# not at all.
bench: setup $(BUILD)/CMakeCache.txt
	scripts/build-lock $(BUILD) cmake --build $(BUILD) -j $(JOBS) --target bench
	@mkdir -p out
	@rm -f out/bench.json
	scripts/wine-run $(BUILD)/hostsim.exe $(BUILD)/bench.dll out/bench.json
	@test -s out/bench.json || { echo "make bench: out/bench.json was not written" >&2; exit 1; }

# Random frames, faults and resets through the real plug-in: make soak SEED=... FRAMES=...
SEED ?= 1
FRAMES ?= 100000
soak: setup $(BUILD)/CMakeCache.txt
	scripts/build-lock $(BUILD) cmake --build $(BUILD) -j $(JOBS) --target soak_tests
	scripts/soak $(BUILD) $(SEED) $(FRAMES)
