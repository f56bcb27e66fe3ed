# Seconds each long-running test takes (the averages CTest recorded over full runs of the
# sanitizer build on eight cores), as its COST: a clean clone's first run has no timings of its
# own, and without these its longest tests start in folder order, so one of them can run alone
# at the end while the other cores idle. The live-class cases keep theirs in
# tests/e2e/CMakeLists.txt. Names are CTest entries; one that no longer exists is ignored.
lantrel_test_cost(
  avengine_session_e2e 71
  avengine_room_entry 69
  harl_packet_csv 67
  orlet_log_upload 56
  teacher_live_road 51
  avengine_room_processor 46
  avengine_video_loop_udt 27
  imcore_group_cache 34
  orlet_live_command 32
  mediaengine_audio_tone_e2e 32
  avclient_https_channel 32
  velm_e2e_two_party 31
  kivra_render 31
  orlet_login_e2e 30
  login_tlv_malformed 29
  orlet_elements 28
  orlet_friendship_api 27
  avengine_session 24
  velm_fuzz_replay 23
  orlet_group_api 23
  mediaengine_video_encoder 23
  filters_beauty 23
  falmo_codec 22
  imcore_send 21
  avclient_room_entry 21
  velm_topology 20
  speechengine_codecs 20
  mediaengine_receive 20
  mediaengine_video_loop_e2e 18
  mediaengine_dec_session 20
  imcore_login_sync 20
  falmo_upload_e2e 19
  avengine_video_logic 19
  avengine_event_routing 19
  mediaengine_video_decoder 18
  mediaengine_enc_session 18
  mediaengine_audio 18
  filters_facade 18
  velm_observer_pump 17
  orlet_bridge 17
  mediaengine_jitter_buffer 17
  avclient_session_port 17
  avengine_audio_logic 17
  avclient_config_convert 17
  speechengine_aec_quality 16
  kivra_room_av 16
  kivra_login 16
  kivra_log_upload 16
  client_main_media_item 16
  avengine_udt_send 16
  avengine_subvideo_logic 16
  avengine_congestion 16
  kivra_room 15
  avengine_room_logic 15
)

# The tests that judge work in real time (a picture's freezes, the tone's share of the sound,
# the speech a speaker plays) keep CTest's job slots for what they run, so that on two cores
# (-j3) at most one program runs beside one of them: two slots for a student and a teacher,
# three (all of them there) for two audio engines in two processes. Where a check can leave out
# the time other processes took its CPUs it does, but a thread kept from a CPU for long loses
# what it had to do meanwhile. The live-class cases keep theirs in tests/e2e/CMakeLists.txt.
lantrel_test_processors(
  velm_e2e_two_party 3
  mediaengine_audio_tone_e2e 2
  teacher_live_road 2
  avclient_av_startup 2
)
