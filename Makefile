# Entry points: `make run` and `make test` install what is missing, build and
# then start the application or run every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build ui core run test test-core test-ui test-e2e test-tsan bench clean

all: build

deps:
	./scripts/install-deps

# The front end is rebuilt only when one of its inputs is newer than the built
# page (vite empties ui/dist first, so a failed build leaves no index.html).
UI_INPUTS := $(shell find ui/src ui/public -type f 2>/dev/null) \
	ui/index.html ui/package.json ui/package-lock.json ui/vite.config.ts ui/tsconfig.json

ui: deps ui/dist/index.html

ui/dist/index.html: $(UI_INPUTS)
	cd ui && npm run build

core: ui
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build: core

# The desktop window when a display is available, otherwise the loopback
# bridge, whose address to open in a browser it prints.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		exec ./$(BUILD)/tessaline; \
	else \
		echo "No display: starting the browser bridge; open the address below."; \
		exec ./$(BUILD)/tessaline-bridge; \
	fi

test: build
	$(MAKE) --no-print-directory test-core test-ui test-e2e

test-core:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-ui:
	cd ui && npm test

# Browser test files run a few at a time, as many as JOBS allows.
test-e2e:
	TESS_E2E_CORES=$(JOBS) ./tests/e2e/run.sh $(BUILD)

# The bridge's event and HTTP test under ThreadSanitizer, in build-tsan/.
test-tsan: ui
	./scripts/tsan-bridge-test

bench: build
	cmake -S . -B $(BUILD) -G Ninja -DTESS_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	@for s in bench/*/run.sh; do [ -x "$$s" ] && "$$s" $(BUILD) || true; done

clean:
	rm -rf $(BUILD) ui/dist
