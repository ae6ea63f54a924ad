BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all configure build run test bench clean

all: build

configure:
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orvanta-hub

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/ovt_bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD)
