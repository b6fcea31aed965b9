BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test run clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@BUILD_DIR=$(BUILD_DIR) scripts/run-tests
	@scripts/run-fuzz
	@scripts/run-ui-tests

run: build
	@$(BUILD_DIR)/app/qv_tray

clean:
	rm -rf $(BUILD_DIR) build-fuzz
