# Entry point: `make` builds the plug-in, `make preview` renders the preview pictures and the
# legend, `make test` builds everything and runs every test, `make dist` packs the plug-in for
# players. Each target builds only what it needs; `make test` builds everything.
BUILD := build
JOBS ?= 2

.PHONY: all build test preview dist bench soak clean setup

all: build

setup:
	@scripts/setup

$(BUILD)/CMakeCache.txt: | setup
	cmake --preset default >/dev/null

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target vantor

# A module is run a second time only if its first run failed: under 32-bit emulation the Wine
# process now and then faults on its way out after its tests ran; a real failure fails twice.
test: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

# The script builds the simulated game, the plug-in and the preview module, nothing else.
preview: setup $(BUILD)/CMakeCache.txt
	BUILD=$(BUILD) scripts/preview --all

# dist/vantor-hud-VERSION.zip, VERSION from `git describe --tags --always`.
dist: build
	scripts/dist $(BUILD) dist

# The build tree's Wine server outlives its last program by a few seconds and can still write
# into the prefix while it is removed: it is ended first.
clean:
	@if [ -d $(BUILD)/wineprefix ]; then \
	  scripts/xdisplay stop $(BUILD); \
	  export WINEPREFIX=$(abspath $(BUILD))/wineprefix; \
	  wineserver -k 2>/dev/null; timeout 30 wineserver -w 2>/dev/null; true; \
	fi
	rm -rf $(BUILD) out dist

# The frame's cost on the recording device; the figures land in out/bench.json.
bench: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target bench
	@mkdir -p out
	scripts/wine-run $(BUILD)/hostsim.exe $(BUILD)/bench.dll out/bench.json

# Random frames, faults and resets through the real plug-in: make soak SEED=... FRAMES=...
SEED ?= 1
FRAMES ?= 100000
soak: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target soak_tests
	scripts/wine-run $(BUILD)/hostsim.exe $(BUILD)/soak_tests.dll --seed=$(SEED) --frames=$(FRAMES)
