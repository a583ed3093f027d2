# A rig holding one conversation with the device through zeltorctl session: one open of the
# port, each answer read as it comes. Usage: python3 session_rig.py [PORT]
import json, subprocess, sys

port = sys.argv[1] if len(sys.argv) > 1 else "COM16"
zeltorctl = subprocess.Popen(["zeltorctl", "--port", port, "--json", "session"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

def ask(request):
    print(json.dumps(request), file=zeltorctl.stdin, flush=True)
    answer = json.loads(zeltorctl.stdout.readline() or '{"error": "ended", "kind": "port"}')
    if "error" in answer:
        sys.exit(f"{answer['kind']}: {answer['error']}")
    return answer

missed = 0
for position in (0, 1000, -1000):
    ask({"send": {"inst": "MOVE_ABSOLUTE", "write": True, "arg": position}})
    answer = ask({"expect": [128, 10, 1, 0, 0, 139], "within": 500})  # the status frame
    print(position, "met" if answer["met"] else f"missed, came {answer['came']}")
    missed += not answer["met"]
ask({"close": True})
sys.exit(1 if missed else zeltorctl.wait())
