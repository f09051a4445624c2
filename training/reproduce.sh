#!/usr/bin/env bash
# Reproduces a run from its configuration, from scratch or from wherever it
# stopped: native tools -> data -> features -> training -> int8 export ->
# the yardstick on validation. Every step resumes; run it again after an
# interruption, or in the next session (a fresh machine resumes the run from
# training/state/NAME.pt, which --commit-state keeps up to date).
#
# Usage: training/reproduce.sh training/configs/NAME.json [MINUTES]
#   MINUTES bounds this invocation's training (default: until the
#   configuration's schedule ends). Needs scripts/setup.sh --training.
# The model is copied to models/ by hand, and only as training/RUNS.md's
# rule says.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
config=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
minutes=${2:-inf}
python=/usr/bin/python3
work=$root/training/work
build=$root/build-training
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2}
name=$($python -c 'import json,sys; print(json.load(open(sys.argv[1]))["name"])' "$config")
run=$root/training/runs/$name

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DVEYRA_BUILD_TESTS=OFF -DVEYRA_BUILD_BENCHMARKS=OFF -DVEYRA_BUILD_TRAINING_TOOLS=ON >/dev/null
cmake --build "$build" -j2 --target veyra_train_prepare veyra_train_evaluate

# The game's dialogue: every run trains or validates on it.
if [[ ! -s "$work/features/game/val.npy" ]]; then
  $python "$root/training/make_game_dataset.py" --out "$work/game" --train-draws 3
  $python "$root/training/make_features.py" --dataset "$work/game" --out "$work/features/game" \
    --splits train,val,test --native "$build/bin/veyra_train_prepare"
fi
# Fish Fillets' Czech and Dutch dialogue (training only), for configurations that name
# it. train.jsonl is written once the features are complete.
if grep -q 'work/features/fillets/' "$config" && [[ ! -s "$work/features/fillets/train.jsonl" ]]; then
  $python "$root/training/make_fillets_dataset.py" --out "$work/fillets" --train-draws 2
  $python "$root/training/make_features.py" --dataset "$work/fillets" --out "$work/features/fillets" \
    --splits train --native "$build/bin/veyra_train_prepare"
fi
# The prompt packs and synthetic speech, for configurations that name them.
if grep -q 'work/features/speech/' "$config" && [[ ! -s "$work/features/speech/val.npy" ]]; then
  "$root/scripts/fetch-prompt-transcripts.sh" >/dev/null
  $python "$root/training/make_dataset.py" --out "$work/speech" --scale 0.7 --variants 3
  $python "$root/training/make_features.py" --dataset "$work/speech" --out "$work/features/speech" \
    --native "$build/bin/veyra_train_prepare"
fi
# festvox-ru's read sentences (training only), for configurations that name
# them. train.jsonl is written once the features are complete.
if grep -q 'work/features/festvox_ru/' "$config" && [[ ! -s "$work/features/festvox_ru/train.jsonl" ]]; then
  $python "$root/training/make_festvox_ru_dataset.py" --out "$work/festvox_ru" --train-draws 3
  $python "$root/training/make_features.py" --dataset "$work/festvox_ru" --out "$work/features/festvox_ru" \
    --splits train --native "$build/bin/veyra_train_prepare"
fi

$python "$root/training/train.py" "$config" --minutes "$minutes" --commit-state

$python "$root/training/export_model.py" --checkpoint "$run/best.pt" \
  --calibration "$work/features/game/train.npy" --calibration-items 512 \
  --float-out "$run/float.onnx" --int8-out "$run/veyra_end_of_turn.onnx"
$python "$root/training/yardstick.py" --dataset "$work/game" --split val --model "$run/veyra_end_of_turn.onnx" \
  --prepare "$build/bin/veyra_train_prepare" --evaluator "$build/bin/veyra_train_evaluate" \
  --out "$run/val_yardstick.json"
